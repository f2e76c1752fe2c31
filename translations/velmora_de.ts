<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutWindow</name>
    <message>
        <source>About Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View License</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Made by the Velmora developers.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AccentPreview</name>
    <message>
        <source>Preview of the accent color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inbox</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick a color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ship the first build</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focus</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AccentSwatch</name>
    <message>
        <source>Selected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppLanguage</name>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppearanceMode</name>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppearanceSettings</name>
    <message>
        <source>Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accent color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File lists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compact rows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder tree</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BookmarksMenu</name>
    <message>
        <source>Bookmarks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Bookmark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Bookmark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarks (%1 adds this folder)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CertificateSheet</name>
    <message>
        <source>Issued to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Issued by</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust New Certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Server’s Certificate Changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust this certificate?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 shows a different certificate than the one you trusted before. Someone may be listening in. Trust the new one only if the server admin changed it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 to %2%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (expired)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This computer doesn’t trust the certificate of %1.%2 Trust it only if it’s your server’s own certificate, for example a self-signed one, and the fingerprint matches the one your server admin gave you.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConflictPolicy</name>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip All</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConflictSheet</name>
    <message>
        <source>Replace it with the one you’re copying?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” already exists.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Connections</name>
    <message>
        <source>No password is saved for this site. Edit the site to add one.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FTPFileSystem</name>
    <message>
        <source>FTP can’t carry the name “%1”, because it holds a line break or a NUL character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server showed another certificate than the one Velmora checked. Connect again to see it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The secure connection to %1 failed (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active mode doesn’t work with FTPS. Turn on passive mode for this site.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora can’t write “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora can’t read “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileOperations</name>
    <message>
        <source>Velmora can’t open “%1”. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” can’t be used as a name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete %1 items?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It moves to the Trash.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>They move to the Trash.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This deletes it on the server. You can’t undo this.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This deletes them on the server. You can’t undo this.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora couldn’t delete “%1”. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora couldn’t change the permissions of “%1”. %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileSystemError</name>
    <message>
        <source>“%1” doesn’t exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” already exists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” isn’t empty.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTable</name>
    <message>
        <source>%1 items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Empty Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit in External Editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy to Other Pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Other Pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronize…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTableModel</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTextSize</name>
    <message>
        <source>Small</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Large</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileToolbar</name>
    <message>
        <source>Toolbar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy to the other pane (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to the other pane (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New folder (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronize the two folders (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FolderTreePosition</name>
    <message>
        <source>Off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Above</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Below</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Beside</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HostKeyCheck</name>
    <message>
        <source>Host key not trusted.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HttpSession</name>
    <message>
        <source>Velmora is out of memory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to %1 is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to %1 failed (the address isn’t valid).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server didn’t answer over HTTP.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server didn’t answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server showed another certificate than the one Velmora checked. Connect again to see it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The secure connection to %1 failed (%2).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KeychainStore</name>
    <message>
        <source>The keyring refused the password (%1).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicenseWindow</name>
    <message>
        <source>License</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This text is missing from this copy of Velmora.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalFileError</name>
    <message>
        <source>there is no such file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an item with the same name already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>you don’t have permission to access it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>there isn’t enough space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a part of its path isn’t a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the folder isn’t empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the volume is read-only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is on another volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its name is too long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>of an input/output error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 couldn’t be read because %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 couldn’t be saved because %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 couldn’t be opened because %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 couldn’t be created because %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 couldn’t be moved to %2 because %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 couldn’t be moved to the Trash because %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder %1 couldn’t be opened because %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>The Server’s Host Key Changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust this server?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 sent a different host key than the one you trusted before. Someone may be listening in. Trust the new key only if the server admin changed it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora hasn’t connected to %1 before. Compare the fingerprint with the one your server admin gave you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit Site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something Went Wrong</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ObjectStore</name>
    <message>
        <source>The store was made by a newer version of Velmora.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora couldn’t save to its database (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the record no longer exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its folder is not saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>one of its tags is not saved</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PaneView</name>
    <message>
        <source>Not Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick a site in the sidebar and connect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can’t Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PathBar</name>
    <message>
        <source>Enclosing Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enclosing folder (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Permissions</name>
    <message>
        <source>Owner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execute</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PlaceholderSheet</name>
    <message>
        <source>This part of Velmora isn’t available in this version yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PropertiesSheet</name>
    <message>
        <source>Permissions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV servers don’t have Unix permissions, so there’s nothing to change here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Octal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Three or four digits from 0 to 7, like 640</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use three or four digits from 0 to 7, like 640.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply to enclosed items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every file and folder inside gets the same permissions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QueueList</name>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Transfer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QueuePanel</name>
    <message>
        <source>No Transfers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press F5 or drag files to the other pane.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear Finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove finished transfers from the queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 to go</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QueueRow</name>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>to server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting, %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2, %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused, %1 of %2, %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused, %1 of %2, %3, starts over when resumed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled, %1 of %2, %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done, %1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>to this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause; Resume goes on from here (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume from where it stopped (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume; SCP can’t go on from where it stopped, so it starts over (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again from where it stopped (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try again; SCP starts over (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SCPFileSystem</name>
    <message>
        <source>The server ended the copy early.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” got shorter while it was copied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server sent something Velmora doesn’t understand (%1).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SFTPClient</name>
    <message>
        <source>The server sent a malformed SFTP reply.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server closed the SFTP channel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server reported an error (code %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server doesn’t speak SFTP version 3.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SFTPFileSystem</name>
    <message>
        <source>Velmora can’t read the key file “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The key file needs its passphrase. Add it in the site’s settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You didn’t trust the server’s host key, so Velmora didn’t connect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to %1 failed (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 didn’t answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 refused the connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora can’t find the server “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server sent more data than was asked for.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SSHSession</name>
    <message>
        <source>The connection was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The command was ended by the signal %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The command ended without an exit status.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The command exited with status %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The command ended before it read everything.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServerCertificate</name>
    <message>
        <source>The server ended the connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 didn’t start a secure connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 isn’t an FTP server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora can’t find the server “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 refused the connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 didn’t answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to %1 failed (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You didn’t trust the server’s certificate, so Velmora didn’t connect.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteAuth</name>
    <message>
        <source>Key File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteCommands</name>
    <message>
        <source>%1 copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Its saved password is removed from the keyring too.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the folder “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Its servers move to the top level.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteList</name>
    <message>
        <source>Rename Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit Site…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move to Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Site…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteProtocol</name>
    <message>
        <source>FTPS (explicit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FTPS (implicit)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV (HTTPS)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV (HTTP)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteSidebar</name>
    <message>
        <source>No Sites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a server to start transferring files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a site (%1) or a folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SiteSidebarModel</name>
    <message>
        <source>%1@%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Double-click to connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Servers</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Store</name>
    <message>
        <source>Could not open the database at %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SyncAction</name>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SyncOptions</name>
    <message>
        <source>Local → Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote → Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Both</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modification Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time and Size</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SyncScanner</name>
    <message>
        <source>The server listed an item with a name Velmora can’t use: “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Theme</name>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Indigo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Violet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pink</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Red</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orange</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Teal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graphite</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TransferMath</name>
    <message>
        <source>%1 kB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 PB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 EB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TransferQueue</name>
    <message>
        <source>The operation couldn’t be completed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Transfers</name>
    <message>
        <source>Move “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move %1 items?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy %1 items?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The site of this transfer isn’t connected. Connect to it, then retry the transfer.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TreeCopier</name>
    <message>
        <source>“%1” leads out of the folder “%2”, so Velmora didn’t write to it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WebDAVConnector</name>
    <message>
        <source>The folder “%1” isn’t on the server. Check the site’s path.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WebDAVFileSystem</name>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server doesn’t allow this (403 Forbidden).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” doesn’t exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server doesn’t allow this here (405).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder for “%1” doesn’t exist (409 Conflict).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” is locked on the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server is out of space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server answered %1 %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server answered %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebDAV servers don’t have permissions to change.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
