<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutWindow</name>
    <message>
        <source>About Velmora</source>
        <translation>Über Velmora</translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation>Velmora</translation>
    </message>
    <message>
        <source>View License</source>
        <translation>Lizenz anzeigen</translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation>Danksagungen</translation>
    </message>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
    <message>
        <source>Made by the Velmora developers.</source>
        <translation>Entwickelt von den Velmora-Entwicklern.</translation>
    </message>
</context>
<context>
    <name>AccentPreview</name>
    <message>
        <source>Preview of the accent color</source>
        <translation>Vorschau der Akzentfarbe</translation>
    </message>
    <message>
        <source>Add Task</source>
        <translation>Aufgabe hinzufügen</translation>
    </message>
    <message>
        <source>Inbox</source>
        <translation>Eingang</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Erledigt</translation>
    </message>
    <message>
        <source>1 left</source>
        <translation>1 offen</translation>
    </message>
    <message>
        <source>Pick a color</source>
        <translation>Eine Farbe wählen</translation>
    </message>
    <message>
        <source>Ship the first build</source>
        <translation>Erste Version ausliefern</translation>
    </message>
    <message>
        <source>Focus</source>
        <translation>Fokus</translation>
    </message>
</context>
<context>
    <name>AppLanguage</name>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
</context>
<context>
    <name>AppearanceMode</name>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Hell</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dunkel</translation>
    </message>
</context>
<context>
    <name>AppearanceSettings</name>
    <message>
        <source>Appearance</source>
        <translation>Erscheinungsbild</translation>
    </message>
    <message>
        <source>Accent color</source>
        <translation>Akzentfarbe</translation>
    </message>
    <message>
        <source>File lists</source>
        <translation>Dateilisten</translation>
    </message>
    <message>
        <source>Text size</source>
        <translation>Textgröße</translation>
    </message>
    <message>
        <source>Compact rows</source>
        <translation>Kompakte Zeilen</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Versteckte Dateien anzeigen</translation>
    </message>
    <message>
        <source>Folder tree</source>
        <translation>Ordnerbaum</translation>
    </message>
</context>
<context>
    <name>BookmarksMenu</name>
    <message>
        <source>Bookmarks</source>
        <translation>Lesezeichen</translation>
    </message>
    <message>
        <source>Add Bookmark</source>
        <translation>Lesezeichen hinzufügen</translation>
    </message>
    <message>
        <source>Remove Bookmark</source>
        <translation>Lesezeichen entfernen</translation>
    </message>
    <message>
        <source>Bookmarks (%1 adds this folder)</source>
        <translation>Lesezeichen (%1 fügt diesen Ordner hinzu)</translation>
    </message>
    <message>
        <source>Bookmarks (this folder is one of them)</source>
        <translation>Lesezeichen (dieser Ordner ist eines davon)</translation>
    </message>
</context>
<context>
    <name>CertificateSheet</name>
    <message>
        <source>Issued to</source>
        <translation>Ausgestellt für</translation>
    </message>
    <message>
        <source>Issued by</source>
        <translation>Ausgestellt von</translation>
    </message>
    <message>
        <source>Valid</source>
        <translation>Gültig</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Trust New Certificate</source>
        <translation>Neuem Zertifikat vertrauen</translation>
    </message>
    <message>
        <source>Trust</source>
        <translation>Vertrauen</translation>
    </message>
    <message>
        <source>The Server’s Certificate Changed</source>
        <translation>Das Zertifikat des Servers hat sich geändert</translation>
    </message>
    <message>
        <source>Trust this certificate?</source>
        <translation>Diesem Zertifikat vertrauen?</translation>
    </message>
    <message>
        <source>%1 shows a different certificate than the one you trusted before. Someone may be listening in. Trust the new one only if the server admin changed it.</source>
        <translation>%1 zeigt ein anderes Zertifikat als das, dem Sie zuvor vertraut haben. Möglicherweise hört jemand mit. Vertrauen Sie dem neuen nur, wenn der Serveradministrator es geändert hat.</translation>
    </message>
    <message>
        <source>%1 to %2%3</source>
        <translation>%1 bis %2%3</translation>
    </message>
    <message>
        <source> (expired)</source>
        <translation> (abgelaufen)</translation>
    </message>
    <message>
        <source>This computer doesn’t trust the certificate of %1.%2 Trust it only if it’s your server’s own certificate, for example a self-signed one, and the fingerprint matches the one your server admin gave you.</source>
        <translation>Dieser Computer vertraut dem Zertifikat von %1 nicht.%2 Vertrauen Sie ihm nur, wenn es das eigene Zertifikat Ihres Servers ist, zum Beispiel ein selbst signiertes, und der Fingerabdruck mit dem übereinstimmt, den Ihnen Ihr Serveradministrator genannt hat.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Run the self-test on the test store (APP_STORE), print one line per check and end with its result as the exit status</source>
        <translation>Den Selbsttest mit dem Testspeicher (APP_STORE) ausführen, je Prüfung eine Zeile ausgeben und mit seinem Ergebnis als Exit-Status enden</translation>
    </message>
    <message>
        <source>Show this help and quit</source>
        <translation>Diese Hilfe zeigen und beenden</translation>
    </message>
    <message>
        <source>Show the version and quit</source>
        <translation>Die Version zeigen und beenden</translation>
    </message>
    <message>
        <source>Use this test store, a file in /tmp, in place of the catalogue; passwords stay in memory</source>
        <translation>Diesen Testspeicher, eine Datei in /tmp, statt des Katalogs verwenden; Passwörter bleiben im Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Fill the test store with the demo sites, folders and tags</source>
        <translation>Den Testspeicher mit den Demo-Servern, -Ordnern und -Tags füllen</translation>
    </message>
    <message>
        <source>Screenshot mode (with a test store, best under Xvfb): a PNG and a layout file per page in light and dark, then quit</source>
        <translation>Bildschirmfoto-Modus (mit einem Testspeicher, am besten unter Xvfb): je Seite ein PNG und eine Layout-Datei, hell und dunkel, dann beenden</translation>
    </message>
    <message>
        <source>Only these pages of the screenshot mode</source>
        <translation>Nur diese Seiten des Bildschirmfoto-Modus</translation>
    </message>
    <message>
        <source>Show the design grid over the window</source>
        <translation>Das Gestaltungsraster über dem Fenster zeigen</translation>
    </message>
    <message>
        <source>With --selftest: live checks against this SFTP server</source>
        <translation>Mit --selftest: Live-Prüfungen gegen diesen SFTP-Server</translation>
    </message>
    <message>
        <source>The SFTP server’s host key fingerprints, separated by spaces</source>
        <translation>Die Fingerabdrücke der Host-Schlüssel des SFTP-Servers, durch Leerzeichen getrennt</translation>
    </message>
    <message>
        <source>A key the SFTP server refuses</source>
        <translation>Ein Schlüssel, den der SFTP-Server ablehnt</translation>
    </message>
    <message>
        <source>With --selftest: live checks against these servers</source>
        <translation>Mit --selftest: Live-Prüfungen gegen diese Server</translation>
    </message>
    <message>
        <source>The SHA-256 fingerprint the FTPS server’s certificate must have (likewise APP_LIVE_FTPS_IMPLICIT_CERT and APP_LIVE_WEBDAVS_CERT)</source>
        <translation>Der SHA-256-Fingerabdruck, den das Zertifikat des FTPS-Servers haben muss (ebenso APP_LIVE_FTPS_IMPLICIT_CERT und APP_LIVE_WEBDAVS_CERT)</translation>
    </message>
    <message>
        <source>Usage: velmora [options]</source>
        <translation>Aufruf: velmora [Optionen]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>Environment variables:</source>
        <translation>Umgebungsvariablen:</translation>
    </message>
    <message>
        <source>Qt’s own options (-platform, -style, …) are passed on to Qt.</source>
        <translation>Die eigenen Optionen von Qt (-platform, -style, …) werden an Qt weitergegeben.</translation>
    </message>
    <message>
        <source>velmora: unknown option %1</source>
        <translation>velmora: unbekannte Option %1</translation>
    </message>
</context>
<context>
    <name>ConflictPolicy</name>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Replace All</source>
        <translation>Alle ersetzen</translation>
    </message>
    <message>
        <source>Skip All</source>
        <translation>Alle überspringen</translation>
    </message>
</context>
<context>
    <name>ConflictSheet</name>
    <message>
        <source>Replace it with the one you’re copying?</source>
        <translation>Durch das Objekt ersetzen, das Sie gerade kopieren?</translation>
    </message>
    <message>
        <source>“%1” already exists.</source>
        <translation>„%1“ existiert bereits.</translation>
    </message>
    <message>
        <source>Existing</source>
        <translation>Vorhanden</translation>
    </message>
    <message>
        <source>Copying</source>
        <translation>Wird kopiert</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
</context>
<context>
    <name>ConnectionFailure</name>
    <message>
        <source>Velmora can’t find the server “%1”.</source>
        <translation>Velmora findet den Server „%1“ nicht.</translation>
    </message>
    <message>
        <source>%1 refused the connection.</source>
        <translation>%1 hat die Verbindung abgelehnt.</translation>
    </message>
    <message>
        <source>%1 didn’t answer.</source>
        <translation>%1 hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>The server ended the connection.</source>
        <translation>Der Server hat die Verbindung beendet.</translation>
    </message>
    <message>
        <source>The connection to %1 broke off.</source>
        <translation>Die Verbindung zu %1 ist abgebrochen.</translation>
    </message>
    <message>
        <source>%1 can’t be reached.</source>
        <translation>%1 ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>The connection to %1 failed (%2).</source>
        <translation>Die Verbindung zu %1 ist fehlgeschlagen (%2).</translation>
    </message>
    <message>
        <source>%1 answered with something that isn’t SSH.</source>
        <translation>%1 hat mit etwas geantwortet, das kein SSH ist.</translation>
    </message>
    <message>
        <source>%1 sends almost nothing (%2 in the last minute).</source>
        <translation>%1 sendet fast nichts (%2 in der letzten Minute).</translation>
    </message>
</context>
<context>
    <name>Connections</name>
    <message>
        <source>No password is saved for this site. Edit the site to add one.</source>
        <translation>Für diesen Server ist kein Passwort gespeichert. Bearbeiten Sie den Server, um eines hinzuzufügen.</translation>
    </message>
    <message>
        <source>The connection to %1 was lost.</source>
        <translation>Die Verbindung zu %1 wurde unterbrochen.</translation>
    </message>
    <message>
        <source>The keyring didn’t give Velmora this site’s password. Unlock the keyring, then connect again.</source>
        <translation>Der Schlüsselbund hat Velmora das Passwort dieses Servers nicht gegeben. Entsperren Sie den Schlüsselbund und verbinden Sie erneut.</translation>
    </message>
    <message>
        <source>Velmora can’t reach the keyring, so it can’t read this site’s password.</source>
        <translation>Velmora erreicht den Schlüsselbund nicht und kann daher das Passwort dieses Servers nicht lesen.</translation>
    </message>
</context>
<context>
    <name>CurlTransfer</name>
    <message>
        <source>Velmora is out of memory.</source>
        <translation>Velmora hat keinen Arbeitsspeicher mehr.</translation>
    </message>
    <message>
        <source>The server showed another certificate than the one Velmora checked. Connect again to see it.</source>
        <translation>Der Server hat ein anderes Zertifikat gezeigt als das, das Velmora geprüft hat. Verbinden Sie sich erneut, um es zu sehen.</translation>
    </message>
    <message>
        <source>The secure connection to %1 failed (%2).</source>
        <translation>Die sichere Verbindung zu %1 ist fehlgeschlagen (%2).</translation>
    </message>
</context>
<context>
    <name>DescribedError</name>
    <message>
        <source>The operation couldn’t be completed.</source>
        <translation>Der Vorgang konnte nicht abgeschlossen werden.</translation>
    </message>
</context>
<context>
    <name>EditCommands</name>
    <message>
        <source>Overwrite the changed server file?</source>
        <translation>Die geänderte Datei auf dem Server überschreiben?</translation>
    </message>
    <message>
        <source>“%1” changed on the server after you opened it.</source>
        <translation>„%1“ wurde auf dem Server geändert, nachdem Sie die Datei geöffnet haben.</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Überschreiben</translation>
    </message>
    <message>
        <source>Velmora can’t edit “%1”. %2</source>
        <translation>Velmora kann „%1“ nicht bearbeiten. %2</translation>
    </message>
    <message>
        <source>Unsent Edits Were Kept</source>
        <translation>Nicht hochgeladene Änderungen aufbewahrt</translation>
    </message>
    <message>
        <source>When Velmora last ended, these edited files had changes that weren’t uploaded. They’re kept in “%1”.</source>
        <translation>Als Velmora zuletzt beendet wurde, hatten diese bearbeiteten Dateien Änderungen, die nicht hochgeladen wurden. Sie werden in „%1“ aufbewahrt.</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <translation>%1 auf %2</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <source>These edited files had changes that weren’t uploaded. They’re kept in “%1”.</source>
        <translation>Diese bearbeiteten Dateien hatten Änderungen, die nicht hochgeladen wurden. Sie werden in „%1“ aufbewahrt.</translation>
    </message>
    <message>
        <source>No Editor Started</source>
        <translation>Kein Editor gestartet</translation>
    </message>
    <message>
        <source>Velmora can’t open “%1” in an editor. %2</source>
        <translation>Velmora kann „%1“ nicht in einem Editor öffnen. %2</translation>
    </message>
</context>
<context>
    <name>EditSessions</name>
    <message>
        <source>The folder “%1” isn’t safe for working copies.</source>
        <translation>Der Ordner „%1“ ist für Arbeitskopien nicht sicher.</translation>
    </message>
</context>
<context>
    <name>EditorChooser</name>
    <message>
        <source>Choose an Editor</source>
        <translation>Editor auswählen</translation>
    </message>
    <message>
        <source>The app F4 opens files in:</source>
        <translation>Die App, in der F4 Dateien öffnet:</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Auswählen</translation>
    </message>
</context>
<context>
    <name>ExternalEditor</name>
    <message>
        <source>System default app</source>
        <translation>Standard-App des Systems</translation>
    </message>
    <message>
        <source>The desktop entry “%1” can’t be read.</source>
        <translation>Der Desktop-Eintrag „%1“ kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>%1 runs in a terminal, and no terminal is installed.</source>
        <translation>%1 läuft in einem Terminal, und es ist kein Terminal installiert.</translation>
    </message>
    <message>
        <source>%1 didn’t start: %2</source>
        <translation>%1 wurde nicht gestartet: %2</translation>
    </message>
    <message>
        <source>No app is set to open files of this type.</source>
        <translation>Für Dateien dieser Art ist keine App festgelegt.</translation>
    </message>
</context>
<context>
    <name>FTPFileSystem</name>
    <message>
        <source>FTP can’t carry the name “%1”, because it holds a line break or a NUL character.</source>
        <translation>FTP kann den Namen „%1“ nicht übertragen, weil er einen Zeilenumbruch oder ein NUL-Zeichen enthält.</translation>
    </message>
    <message>
        <source>%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).</source>
        <translation>%1 bietet kein FTPS (AUTH TLS) an. Verwenden Sie FTP oder FTPS (implizit).</translation>
    </message>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation>Der Server hat die Anmeldung für %1@%2 nicht akzeptiert.</translation>
    </message>
    <message>
        <source>Active mode doesn’t work with FTPS. Turn on passive mode for this site.</source>
        <translation>Der aktive Modus funktioniert nicht mit FTPS. Schalten Sie für diesen Server den passiven Modus ein.</translation>
    </message>
    <message>
        <source>The server said “%1” holds %2 bytes but sent %3.</source>
        <translation>Der Server gab für „%1“ %2 Byte an, schickte aber %3.</translation>
    </message>
    <message>
        <source>%1 limits how many connections one computer may have, and refused another (%2).</source>
        <translation>%1 begrenzt, wie viele Verbindungen ein Computer haben darf, und hat eine weitere abgelehnt (%2).</translation>
    </message>
    <message>
        <source>FTP can’t carry the name “%1”, because it holds a control character such as a tab.</source>
        <translation>FTP kann den Namen „%1“ nicht übertragen, weil er ein Steuerzeichen wie einen Tabulator enthält.</translation>
    </message>
</context>
<context>
    <name>FileOperations</name>
    <message>
        <source>Velmora can’t open “%1”. %2</source>
        <translation>Velmora kann „%1“ nicht öffnen. %2</translation>
    </message>
    <message>
        <source>Rename “%1”</source>
        <translation>„%1“ umbenennen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>“%1” can’t be used as a name.</source>
        <translation>„%1“ kann nicht als Name verwendet werden.</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Neuer Ordner</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Erstellen</translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation>„%1“ löschen?</translation>
    </message>
    <message>
        <source>Delete %1 items?</source>
        <translation>%1 Objekte löschen?</translation>
    </message>
    <message>
        <source>It moves to the Trash.</source>
        <translation>Es wird in den Papierkorb gelegt.</translation>
    </message>
    <message>
        <source>They move to the Trash.</source>
        <translation>Sie werden in den Papierkorb gelegt.</translation>
    </message>
    <message>
        <source>This deletes it on the server. You can’t undo this.</source>
        <translation>Dadurch wird es auf dem Server gelöscht. Das lässt sich nicht widerrufen.</translation>
    </message>
    <message>
        <source>This deletes them on the server. You can’t undo this.</source>
        <translation>Dadurch werden sie auf dem Server gelöscht. Das lässt sich nicht widerrufen.</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>In den Papierkorb legen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Velmora couldn’t delete “%1”. %2</source>
        <translation>Velmora konnte „%1“ nicht löschen. %2</translation>
    </message>
    <message>
        <source>Velmora couldn’t change the permissions of “%1”. %2</source>
        <translation>Velmora konnte die Zugriffsrechte von „%1“ nicht ändern. %2</translation>
    </message>
</context>
<context>
    <name>FileSystemError</name>
    <message>
        <source>“%1” doesn’t exist.</source>
        <translation>„%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>“%1” already exists.</source>
        <translation>„%1“ existiert bereits.</translation>
    </message>
    <message>
        <source>“%1” isn’t empty.</source>
        <translation>„%1“ ist nicht leer.</translation>
    </message>
    <message>
        <source>The server holds %1 bytes of “%2”, but the file has %3.</source>
        <translation>Der Server hat %1 Byte von „%2“, die Datei aber %3.</translation>
    </message>
    <message>
        <source>The server’s listing of “%1” is broken off or malformed, so Velmora didn’t use it.</source>
        <translation>Die Auflistung von „%1“ durch den Server ist abgebrochen oder fehlerhaft, deshalb hat Velmora sie nicht verwendet.</translation>
    </message>
</context>
<context>
    <name>FileTable</name>
    <message>
        <source>%1 items</source>
        <translation>%1 Objekte</translation>
    </message>
    <message>
        <source>Empty Folder</source>
        <translation>Leerer Ordner</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Edit in External Editor</source>
        <translation>Im externen Editor bearbeiten</translation>
    </message>
    <message>
        <source>Copy to Other Pane</source>
        <translation>In den anderen Bereich kopieren</translation>
    </message>
    <message>
        <source>Move to Other Pane</source>
        <translation>In den anderen Bereich verschieben</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Umbenennen …</translation>
    </message>
    <message>
        <source>Delete…</source>
        <translation>Löschen …</translation>
    </message>
    <message>
        <source>Properties…</source>
        <translation>Eigenschaften …</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation>Neuer Ordner …</translation>
    </message>
    <message>
        <source>Synchronize…</source>
        <translation>Synchronisieren …</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
</context>
<context>
    <name>FileTableModel</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Geändert</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Zugriffsrechte</translation>
    </message>
</context>
<context>
    <name>FileTextSize</name>
    <message>
        <source>Small</source>
        <translation>Klein</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>Groß</translation>
    </message>
</context>
<context>
    <name>FileToolbar</name>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Move</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Neuer Ordner</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation>Synchronisieren</translation>
    </message>
    <message>
        <source>Copy to the other pane (%1)</source>
        <translation>In den anderen Bereich kopieren (%1)</translation>
    </message>
    <message>
        <source>Move to the other pane (%1)</source>
        <translation>In den anderen Bereich verschieben (%1)</translation>
    </message>
    <message>
        <source>New folder (%1)</source>
        <translation>Neuer Ordner (%1)</translation>
    </message>
    <message>
        <source>Delete (%1)</source>
        <translation>Löschen (%1)</translation>
    </message>
    <message>
        <source>Synchronize the two folders (%1)</source>
        <translation>Die beiden Ordner synchronisieren (%1)</translation>
    </message>
</context>
<context>
    <name>FolderTreePosition</name>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Above</source>
        <translation>Oben</translation>
    </message>
    <message>
        <source>Below</source>
        <translation>Unten</translation>
    </message>
    <message>
        <source>Beside</source>
        <translation>Daneben</translation>
    </message>
</context>
<context>
    <name>GeneralSettings</name>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Takes effect after restarting Velmora</source>
        <translation>Wirkt nach einem Neustart von Velmora</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Transfers</source>
        <translation>Übertragungen</translation>
    </message>
    <message>
        <source>Ask before replacing files</source>
        <translation>Vor dem Ersetzen von Dateien fragen</translation>
    </message>
    <message>
        <source>How many transfers in the queue run at the same time</source>
        <translation>Wie viele Übertragungen der Warteschlange gleichzeitig laufen</translation>
    </message>
    <message>
        <source>Parallel transfers</source>
        <translation>Gleichzeitige Übertragungen</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Auswählen …</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>External editor</source>
        <translation>Externer Editor</translation>
    </message>
    <message>
        <source>The app F4 opens files in. Saves in it upload remote files again.</source>
        <translation>Die App, in der F4 Dateien öffnet. Was Sie darin speichern, lädt Velmora wieder hoch.</translation>
    </message>
</context>
<context>
    <name>HTTPSession</name>
    <message>
        <source>The connection to %1 is closed.</source>
        <translation>Die Verbindung zu %1 ist geschlossen.</translation>
    </message>
    <message>
        <source>The connection to %1 failed (the address isn’t valid).</source>
        <translation>Die Verbindung zu %1 ist fehlgeschlagen (die Adresse ist ungültig).</translation>
    </message>
    <message>
        <source>The server didn’t answer over HTTP.</source>
        <translation>Der Server hat nicht über HTTP geantwortet.</translation>
    </message>
    <message>
        <source>The server didn’t answer.</source>
        <translation>Der Server hat nicht geantwortet.</translation>
    </message>
</context>
<context>
    <name>HostKeyCheck</name>
    <message>
        <source>Host key not trusted.</source>
        <translation>Dem Hostschlüssel wird nicht vertraut.</translation>
    </message>
</context>
<context>
    <name>KeychainStore</name>
    <message>
        <source>The keyring refused the password (%1).</source>
        <translation>Der Schlüsselbund hat das Passwort abgelehnt (%1).</translation>
    </message>
    <message>
        <source>No keyring is available on this desktop, so the password can’t be stored.</source>
        <translation>Auf diesem Desktop ist kein Schlüsselbund verfügbar, daher kann das Passwort nicht gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>Leaving</name>
    <message>
        <source>1 transfer will stop.</source>
        <translation>1 Übertragung wird abgebrochen.</translation>
    </message>
    <message>
        <source>%1 transfers will stop.</source>
        <translation>%1 Übertragungen werden abgebrochen.</translation>
    </message>
    <message>
        <source>Disconnect from “%1”?</source>
        <translation>Verbindung zu „%1“ trennen?</translation>
    </message>
    <message>
        <source>Disconnect?</source>
        <translation>Verbindung trennen?</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Connect to “%1”?</source>
        <translation>Mit „%1“ verbinden?</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Quit Velmora?</source>
        <translation>Velmora beenden?</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>1 file is being edited. Its later saves won’t be uploaded; Velmora keeps them in “%1” when it next starts.</source>
        <translation>1 Datei wird bearbeitet. Was Sie danach darin speichern, wird nicht hochgeladen; Velmora bewahrt es beim nächsten Start in „%1“ auf.</translation>
    </message>
    <message>
        <source>%1 files are being edited. Their later saves won’t be uploaded; Velmora keeps them in “%2” when it next starts.</source>
        <translation>%1 Dateien werden bearbeitet. Was Sie danach darin speichern, wird nicht hochgeladen; Velmora bewahrt es beim nächsten Start in „%2“ auf.</translation>
    </message>
    <message>
        <source>Part of the running upload stays on the server under its name.</source>
        <translation>Der schon gesendete Teil des laufenden Uploads bleibt unter seinem Namen auf dem Server.</translation>
    </message>
    <message>
        <source>Parts of the running uploads stay on the server under their names.</source>
        <translation>Die schon gesendeten Teile der laufenden Uploads bleiben unter ihren Namen auf dem Server.</translation>
    </message>
    <message>
        <source>These edited files have changes that weren’t uploaded. They’ll be kept in “%1”:</source>
        <translation>Diese bearbeiteten Dateien haben Änderungen, die nicht hochgeladen wurden. Sie werden in „%1“ aufbewahrt:</translation>
    </message>
    <message>
        <source>Nothing is under way any more.</source>
        <translation>Es läuft nichts mehr.</translation>
    </message>
</context>
<context>
    <name>LicenseWindow</name>
    <message>
        <source>License</source>
        <translation>Lizenz</translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation>Danksagungen</translation>
    </message>
    <message>
        <source>This text is missing from this copy of Velmora.</source>
        <translation>Dieser Text fehlt in dieser Kopie von Velmora.</translation>
    </message>
    <message>
        <source>Velmora is built on the libraries below. Each section holds the library’s copyright and licence information as its Debian package ships it. The full texts of the licences these sections refer to follow at the end.</source>
        <translation>Velmora baut auf den folgenden Bibliotheken auf. Jeder Abschnitt enthält die Urheberrechts- und Lizenzangaben der Bibliothek, wie ihr Debian-Paket sie mitliefert. Die vollständigen Texte der Lizenzen, auf die sich die Abschnitte beziehen, folgen am Ende.</translation>
    </message>
</context>
<context>
    <name>LoadingNote</name>
    <message>
        <source>Stop</source>
        <translation>Stoppen</translation>
    </message>
    <message>
        <source>Stop loading this folder</source>
        <translation>Laden dieses Ordners stoppen</translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation>Wird geladen …</translation>
    </message>
    <message>
        <source>Waiting for the server…</source>
        <translation>Warten auf den Server …</translation>
    </message>
</context>
<context>
    <name>LocalFileError</name>
    <message>
        <source>there is no such file</source>
        <translation>es diese Datei nicht gibt</translation>
    </message>
    <message>
        <source>an item with the same name already exists</source>
        <translation>bereits ein Objekt mit diesem Namen existiert</translation>
    </message>
    <message>
        <source>you don’t have permission to access it</source>
        <translation>Sie keine Zugriffsrechte dafür haben</translation>
    </message>
    <message>
        <source>there isn’t enough space</source>
        <translation>nicht genug Speicherplatz frei ist</translation>
    </message>
    <message>
        <source>a part of its path isn’t a folder</source>
        <translation>ein Teil des Pfads kein Ordner ist</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>es ein Ordner ist</translation>
    </message>
    <message>
        <source>the folder isn’t empty</source>
        <translation>der Ordner nicht leer ist</translation>
    </message>
    <message>
        <source>the volume is read-only</source>
        <translation>das Volume schreibgeschützt ist</translation>
    </message>
    <message>
        <source>it is on another volume</source>
        <translation>es auf einem anderen Volume liegt</translation>
    </message>
    <message>
        <source>its name is too long</source>
        <translation>sein Name zu lang ist</translation>
    </message>
    <message>
        <source>of an input/output error</source>
        <translation>ein Ein-/Ausgabefehler auftrat</translation>
    </message>
    <message>
        <source>The file %1 couldn’t be read because %2.</source>
        <translation>Die Datei %1 konnte nicht gelesen werden, weil %2.</translation>
    </message>
    <message>
        <source>The file %1 couldn’t be saved because %2.</source>
        <translation>Die Datei %1 konnte nicht gespeichert werden, weil %2.</translation>
    </message>
    <message>
        <source>The file %1 couldn’t be opened because %2.</source>
        <translation>Die Datei %1 konnte nicht geöffnet werden, weil %2.</translation>
    </message>
    <message>
        <source>%1 couldn’t be created because %2.</source>
        <translation>%1 konnte nicht erstellt werden, weil %2.</translation>
    </message>
    <message>
        <source>%1 couldn’t be moved to %2 because %3.</source>
        <translation>%1 konnte nicht nach %2 verschoben werden, weil %3.</translation>
    </message>
    <message>
        <source>%1 couldn’t be moved to the Trash because %2.</source>
        <translation>%1 konnte nicht in den Papierkorb gelegt werden, weil %2.</translation>
    </message>
    <message>
        <source>The folder %1 couldn’t be opened because %2.</source>
        <translation>Der Ordner %1 konnte nicht geöffnet werden, weil %2.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>The Server’s Host Key Changed</source>
        <translation>Der Hostschlüssel des Servers hat sich geändert</translation>
    </message>
    <message>
        <source>Trust this server?</source>
        <translation>Diesem Server vertrauen?</translation>
    </message>
    <message>
        <source>%1 sent a different host key than the one you trusted before. Someone may be listening in. Trust the new key only if the server admin changed it.</source>
        <translation>%1 hat einen anderen Hostschlüssel gesendet als den, dem Sie zuvor vertraut haben. Möglicherweise hört jemand mit. Vertrauen Sie dem neuen Schlüssel nur, wenn der Serveradministrator ihn geändert hat.</translation>
    </message>
    <message>
        <source>Velmora hasn’t connected to %1 before. Compare the fingerprint with the one your server admin gave you.</source>
        <translation>Velmora war noch nie mit %1 verbunden. Vergleichen Sie den Fingerabdruck mit dem, den Ihnen Ihr Serveradministrator genannt hat.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Trust</source>
        <translation>Vertrauen</translation>
    </message>
    <message>
        <source>Something Went Wrong</source>
        <translation>Etwas ist schiefgegangen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>Choose Editor…</source>
        <translation>Editor auswählen …</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Password for “%1”</source>
        <translation>Passwort für „%1“</translation>
    </message>
    <message>
        <source>Type it to connect now; Velmora keeps it only for this connection.</source>
        <translation>Geben Sie es ein, um jetzt zu verbinden; Velmora behält es nur für diese Verbindung.</translation>
    </message>
</context>
<context>
    <name>MenuBar</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;New Site…</source>
        <translation>&amp;Neuer Server …</translation>
    </message>
    <message>
        <source>&amp;Settings…</source>
        <translation>&amp;Einstellungen …</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>Show &amp;Hidden Files</source>
        <translation>&amp;Versteckte Dateien anzeigen</translation>
    </message>
    <message>
        <source>Show Folder &amp;Tree</source>
        <translation>&amp;Ordnerbaum anzeigen</translation>
    </message>
    <message>
        <source>&amp;Site</source>
        <translation>&amp;Server</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <translation>&amp;Trennen</translation>
    </message>
    <message>
        <source>&amp;Edit Site…</source>
        <translation>Server &amp;bearbeiten …</translation>
    </message>
    <message>
        <source>D&amp;uplicate Site</source>
        <translation>Server &amp;duplizieren</translation>
    </message>
    <message>
        <source>De&amp;lete Site…</source>
        <translation>Server &amp;löschen …</translation>
    </message>
    <message>
        <source>&amp;New Site Folder…</source>
        <translation>&amp;Neuer Serverordner …</translation>
    </message>
    <message>
        <source>Add &amp;Bookmark</source>
        <translation>Lesezeichen &amp;hinzufügen</translation>
    </message>
    <message>
        <source>F&amp;iles</source>
        <translation>Date&amp;ien</translation>
    </message>
    <message>
        <source>&amp;Copy to Other Pane</source>
        <translation>In den anderen Bereich &amp;kopieren</translation>
    </message>
    <message>
        <source>&amp;Move to Other Pane</source>
        <translation>In den anderen Bereich &amp;verschieben</translation>
    </message>
    <message>
        <source>&amp;Rename…</source>
        <translation>&amp;Umbenennen …</translation>
    </message>
    <message>
        <source>&amp;New Folder…</source>
        <translation>&amp;Neuer Ordner …</translation>
    </message>
    <message>
        <source>&amp;Delete…</source>
        <translation>&amp;Löschen …</translation>
    </message>
    <message>
        <source>&amp;Edit in External Editor</source>
        <translation>Im externen &amp;Editor bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Properties…</source>
        <translation>Ei&amp;genschaften …</translation>
    </message>
    <message>
        <source>&amp;Synchronize…</source>
        <translation>&amp;Synchronisieren …</translation>
    </message>
    <message>
        <source>Copy P&amp;ath</source>
        <translation>&amp;Pfad kopieren</translation>
    </message>
    <message>
        <source>S&amp;how in File Manager</source>
        <translation>Im &amp;Dateimanager zeigen</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>Ö&amp;ffnen</translation>
    </message>
    <message>
        <source>Enc&amp;losing Folder</source>
        <translation>Übergeordneter &amp;Ordner</translation>
    </message>
    <message>
        <source>S&amp;witch Pane (Tab)</source>
        <translation>Bereich &amp;wechseln (Tab)</translation>
    </message>
    <message>
        <source>Re&amp;fresh</source>
        <translation>&amp;Aktualisieren</translation>
    </message>
    <message>
        <source>&amp;Queue</source>
        <translation>&amp;Warteschlange</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <source>&amp;Resume</source>
        <translation>&amp;Fortsetzen</translation>
    </message>
    <message>
        <source>&amp;Cancel Transfer</source>
        <translation>Übertragung a&amp;bbrechen</translation>
    </message>
    <message>
        <source>C&amp;lear Finished Transfers</source>
        <translation>Beendete Übertragungen &amp;entfernen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About Velmora</source>
        <translation>Ü&amp;ber Velmora</translation>
    </message>
</context>
<context>
    <name>ObjectStore</name>
    <message>
        <source>The store was made by a newer version of Velmora.</source>
        <translation>Der Datenspeicher wurde von einer neueren Version von Velmora angelegt.</translation>
    </message>
    <message>
        <source>Velmora couldn’t save to its database (%1).</source>
        <translation>Velmora konnte nicht in seiner Datenbank speichern (%1).</translation>
    </message>
    <message>
        <source>the record no longer exists</source>
        <translation>den Eintrag gibt es nicht mehr</translation>
    </message>
    <message>
        <source>its folder is not saved</source>
        <translation>sein Ordner ist nicht gespeichert</translation>
    </message>
    <message>
        <source>one of its tags is not saved</source>
        <translation>eines seiner Tags ist nicht gespeichert</translation>
    </message>
</context>
<context>
    <name>OrganizeSection</name>
    <message>
        <source>Remove Tag</source>
        <translation>Tag entfernen</translation>
    </message>
    <message>
        <source>Organize</source>
        <translation>Ordnen</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>New Tag</source>
        <translation>Neues Tag</translation>
    </message>
    <message>
        <source>Add Tag</source>
        <translation>Tag hinzufügen</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>No Folder</source>
        <translation>Kein Ordner</translation>
    </message>
</context>
<context>
    <name>OverlongReply</name>
    <message>
        <source>%1 sent a reply far longer than any FTP reply; Velmora stopped reading it.</source>
        <translation>%1 hat eine Antwort gesendet, die weit länger ist als jede FTP-Antwort; Velmora hat aufgehört, sie zu lesen.</translation>
    </message>
</context>
<context>
    <name>PaneView</name>
    <message>
        <source>Not Connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Pick a site in the sidebar and connect.</source>
        <translation>Wählen Sie in der Seitenleiste einen Server und verbinden Sie sich.</translation>
    </message>
    <message>
        <source>Can’t Connect</source>
        <translation>Keine Verbindung möglich</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Verbinden …</translation>
    </message>
</context>
<context>
    <name>PathBar</name>
    <message>
        <source>Enclosing Folder</source>
        <translation>Übergeordneter Ordner</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Verbinden …</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>Entfernt</translation>
    </message>
    <message>
        <source>Enclosing folder (%1)</source>
        <translation>Übergeordneter Ordner (%1)</translation>
    </message>
</context>
<context>
    <name>Permissions</name>
    <message>
        <source>Owner</source>
        <translation>Eigentümer</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Andere</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lesen</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>Execute</source>
        <translation>Ausführen</translation>
    </message>
</context>
<context>
    <name>PropertiesSheet</name>
    <message>
        <source>Permissions</source>
        <translation>Zugriffsrechte</translation>
    </message>
    <message>
        <source>WebDAV servers don’t have Unix permissions, so there’s nothing to change here.</source>
        <translation>WebDAV-Server haben keine Unix-Zugriffsrechte, daher gibt es hier nichts zu ändern.</translation>
    </message>
    <message>
        <source>Octal</source>
        <translation>Oktal</translation>
    </message>
    <message>
        <source>Three or four digits from 0 to 7, like 640</source>
        <translation>Drei oder vier Ziffern von 0 bis 7, etwa 640</translation>
    </message>
    <message>
        <source>Use three or four digits from 0 to 7, like 640.</source>
        <translation>Verwenden Sie drei oder vier Ziffern von 0 bis 7, etwa 640.</translation>
    </message>
    <message>
        <source>Apply to enclosed items</source>
        <translation>Auf enthaltene Objekte anwenden</translation>
    </message>
    <message>
        <source>Every file and folder inside gets the same permissions</source>
        <translation>Jede Datei und jeder Ordner darin erhält dieselben Zugriffsrechte</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
</context>
<context>
    <name>QueueList</name>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Cancel Transfer</source>
        <translation>Übertragung abbrechen</translation>
    </message>
</context>
<context>
    <name>QueuePanel</name>
    <message>
        <source>No Transfers</source>
        <translation>Keine Übertragungen</translation>
    </message>
    <message>
        <source>Press F5 or drag files to the other pane.</source>
        <translation>Drücken Sie F5 oder ziehen Sie Dateien in den anderen Bereich.</translation>
    </message>
    <message>
        <source>Queue</source>
        <translation>Warteschlange</translation>
    </message>
    <message>
        <source>Clear Finished</source>
        <translation>Beendete entfernen</translation>
    </message>
    <message>
        <source>Remove finished transfers from the queue</source>
        <translation>Beendete Übertragungen aus der Warteschlange entfernen</translation>
    </message>
    <message>
        <source>%1 to go</source>
        <translation>%1 ausstehend</translation>
    </message>
    <message>
        <source>%1 paused</source>
        <translation>%1 angehalten</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>QueueRow</name>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>to server</source>
        <translation>zum Server</translation>
    </message>
    <message>
        <source>Waiting, %1</source>
        <translation>Wartet, %1</translation>
    </message>
    <message>
        <source>%1 of %2, %3</source>
        <translation>%1 von %2, %3</translation>
    </message>
    <message>
        <source>Paused, %1 of %2, %3</source>
        <translation>Angehalten, %1 von %2, %3</translation>
    </message>
    <message>
        <source>Paused, %1 of %2, %3, starts over when resumed</source>
        <translation>Angehalten, %1 von %2, %3, beginnt beim Fortsetzen von vorn</translation>
    </message>
    <message>
        <source>Cancelled, %1 of %2, %3</source>
        <translation>Abgebrochen, %1 von %2, %3</translation>
    </message>
    <message>
        <source>Done, %1 %2</source>
        <translation>Fertig, %1 %2</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Cancel Transfer</source>
        <translation>Übertragung abbrechen</translation>
    </message>
    <message>
        <source>to this computer</source>
        <translation>auf diesen Computer</translation>
    </message>
    <message>
        <source>Pause; Resume goes on from here (%1)</source>
        <translation>Anhalten; Fortsetzen macht hier weiter (%1)</translation>
    </message>
    <message>
        <source>Resume from where it stopped (%1)</source>
        <translation>Dort fortsetzen, wo es aufgehört hat (%1)</translation>
    </message>
    <message>
        <source>Resume; SCP can’t go on from where it stopped, so it starts over (%1)</source>
        <translation>Fortsetzen; SCP kann nicht dort weitermachen, wo es aufgehört hat, und beginnt von vorn (%1)</translation>
    </message>
    <message>
        <source>Try again from where it stopped (%1)</source>
        <translation>Ab der Stelle wiederholen, an der es aufgehört hat (%1)</translation>
    </message>
    <message>
        <source>Try again; SCP starts over (%1)</source>
        <translation>Wiederholen; SCP beginnt von vorn (%1)</translation>
    </message>
    <message>
        <source>Cancel (%1)</source>
        <translation>Abbrechen (%1)</translation>
    </message>
    <message>
        <source>Waiting for the server…</source>
        <translation>Warten auf den Server …</translation>
    </message>
    <message>
        <source>Cancelled: %1 of %2 are on the server.</source>
        <translation>Abgebrochen: %1 von %2 sind auf dem Server.</translation>
    </message>
    <message>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
</context>
<context>
    <name>Reach</name>
    <message>
        <source>FTP can’t carry this name, because it holds a control character such as a tab.</source>
        <translation>FTP kann diesen Namen nicht übertragen, weil er ein Steuerzeichen wie einen Tabulator enthält.</translation>
    </message>
    <message>
        <source>This name isn’t in UTF-8, so Velmora can’t reach the item.</source>
        <translation>Dieser Name ist nicht in UTF-8, daher kann Velmora das Objekt nicht erreichen.</translation>
    </message>
    <message>
        <source>Velmora can’t use “%1”: FTP can’t carry its name, because it holds a control character such as a tab.</source>
        <translation>Velmora kann „%1“ nicht verwenden: FTP kann den Namen nicht übertragen, weil er ein Steuerzeichen wie einen Tabulator enthält.</translation>
    </message>
    <message>
        <source>Velmora can’t use “%1”: its name isn’t in UTF-8, so the server can’t be told which item it is.</source>
        <translation>Velmora kann „%1“ nicht verwenden: Der Name ist nicht in UTF-8, daher lässt sich dem Server nicht sagen, welches Objekt gemeint ist.</translation>
    </message>
</context>
<context>
    <name>SCPFileSystem</name>
    <message>
        <source>The server ended the copy early.</source>
        <translation>Der Server hat das Kopieren vorzeitig beendet.</translation>
    </message>
    <message>
        <source>“%1” got shorter while it was copied.</source>
        <translation>„%1“ ist während des Kopierens kürzer geworden.</translation>
    </message>
    <message>
        <source>The server sent something Velmora doesn’t understand (%1).</source>
        <translation>Der Server hat etwas gesendet, das Velmora nicht versteht (%1).</translation>
    </message>
    <message>
        <source>This account takes only SFTP: the server runs no commands for it, which SCP needs. Connect to it over SFTP.</source>
        <translation>Dieses Konto nimmt nur SFTP an: Der Server führt für es keine Befehle aus, die SCP braucht. Verbinden Sie sich über SFTP.</translation>
    </message>
    <message>
        <source>This account takes only SFTP: the server runs no commands for it, which SCP needs. Connect to it over SFTP. The server said: “%1”</source>
        <translation>Dieses Konto nimmt nur SFTP an: Der Server führt für es keine Befehle aus, die SCP braucht. Verbinden Sie sich über SFTP. Der Server meldete: „%1“</translation>
    </message>
    <message>
        <source>The account’s login shell doesn’t run commands, which SCP needs. The server said: “%1”</source>
        <translation>Die Login-Shell des Kontos führt keine Befehle aus, die SCP braucht. Der Server meldete: „%1“</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>The account’s login shell didn’t run Velmora’s command (%1).</source>
        <translation>Die Login-Shell des Kontos hat den Befehl von Velmora nicht ausgeführt (%1).</translation>
    </message>
    <message>
        <source>The server has no scp command, which SCP transfers need. The server said: “%1”</source>
        <translation>Der Server hat keinen scp-Befehl, den SCP-Übertragungen brauchen. Der Server meldete: „%1“</translation>
    </message>
    <message>
        <source>Velmora can’t read the listing of “%1” exactly: the server’s ls writes names that don’t match the folder’s own, and it has no way of writing them exactly.</source>
        <translation>Velmora kann die Auflistung von „%1“ nicht genau lesen: Das ls des Servers schreibt Namen, die nicht zu denen des Ordners passen, und kann sie auf keine Weise genau schreiben.</translation>
    </message>
    <message>
        <source>The server answered with far more than this command prints; Velmora stopped reading it.</source>
        <translation>Der Server hat mit weit mehr geantwortet, als dieser Befehl ausgibt; Velmora hat aufgehört, es zu lesen.</translation>
    </message>
    <message>
        <source>The server’s listing of “%1” has a line far longer than any listing line; Velmora stopped reading it.</source>
        <translation>Die Auflistung von „%1“ durch den Server hat eine Zeile, die weit länger ist als jede Zeile einer Auflistung; Velmora hat aufgehört, sie zu lesen.</translation>
    </message>
</context>
<context>
    <name>SFTPClient</name>
    <message>
        <source>The server sent a malformed SFTP reply.</source>
        <translation>Der Server hat eine fehlerhafte SFTP-Antwort gesendet.</translation>
    </message>
    <message>
        <source>The server closed the SFTP channel.</source>
        <translation>Der Server hat den SFTP-Kanal geschlossen.</translation>
    </message>
    <message>
        <source>The server doesn’t speak SFTP version 3.</source>
        <translation>Der Server beherrscht SFTP Version 3 nicht.</translation>
    </message>
</context>
<context>
    <name>SFTPFileSystem</name>
    <message>
        <source>The server sent more data than was asked for.</source>
        <translation>Der Server hat mehr Daten gesendet als angefordert.</translation>
    </message>
    <message>
        <source>The server couldn’t read “%1”.</source>
        <translation>Der Server konnte „%1“ nicht lesen.</translation>
    </message>
    <message>
        <source>The server couldn’t write “%1”.</source>
        <translation>Der Server konnte „%1“ nicht schreiben.</translation>
    </message>
    <message>
        <source>The server couldn’t list the folder “%1”.</source>
        <translation>Der Server konnte den Ordner „%1“ nicht auflisten.</translation>
    </message>
    <message>
        <source>The server couldn’t rename “%1”.</source>
        <translation>Der Server konnte „%1“ nicht umbenennen.</translation>
    </message>
    <message>
        <source>The server couldn’t create the folder “%1”.</source>
        <translation>Der Server konnte den Ordner „%1“ nicht anlegen.</translation>
    </message>
    <message>
        <source>The server couldn’t delete “%1”.</source>
        <translation>Der Server konnte „%1“ nicht löschen.</translation>
    </message>
    <message>
        <source>The server couldn’t delete the folder “%1”.</source>
        <translation>Der Server konnte den Ordner „%1“ nicht löschen.</translation>
    </message>
    <message>
        <source>The server couldn’t change the permissions of “%1”.</source>
        <translation>Der Server konnte die Zugriffsrechte von „%1“ nicht ändern.</translation>
    </message>
    <message>
        <source>The server couldn’t look up “%1”.</source>
        <translation>Der Server konnte „%1“ nicht nachschlagen.</translation>
    </message>
</context>
<context>
    <name>SSHError</name>
    <message>
        <source>You didn’t trust the server’s host key, so Velmora didn’t connect.</source>
        <translation>Sie haben dem Hostschlüssel des Servers nicht vertraut, daher hat Velmora keine Verbindung aufgebaut.</translation>
    </message>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation>Der Server hat die Anmeldung für %1@%2 nicht akzeptiert.</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>%1 refused to open a session on the connection.</source>
        <translation>%1 hat es abgelehnt, eine Sitzung auf der Verbindung zu öffnen.</translation>
    </message>
    <message>
        <source>The server reported an error (code %1).</source>
        <translation>Der Server hat einen Fehler gemeldet (Code %1).</translation>
    </message>
    <message>
        <source>%1 stopped answering this request, though the connection itself still answers.</source>
        <translation>%1 antwortet nicht mehr auf diese Anfrage, obwohl die Verbindung selbst noch antwortet.</translation>
    </message>
    <message>
        <source>The server asks for more than a password for the login %1@%2 (a second factor or further questions), which Velmora can’t answer.</source>
        <translation>Der Server verlangt für die Anmeldung %1@%2 mehr als ein Passwort (einen zweiten Faktor oder weitere Fragen), und darauf kann Velmora nicht antworten.</translation>
    </message>
    <message>
        <source>The server wants both a key and a password for the login %1@%2; a site logs in with only one of them.</source>
        <translation>Der Server verlangt für die Anmeldung %1@%2 sowohl einen Schlüssel als auch ein Passwort; Velmora meldet sich je Server nur mit einem von beiden an.</translation>
    </message>
    <message>
        <source>The server accepts only key login for %1@%2. Choose a key file in the site’s settings.</source>
        <translation>Der Server akzeptiert für %1@%2 nur die Anmeldung mit Schlüssel. Wählen Sie in den Einstellungen des Servers eine Schlüsseldatei.</translation>
    </message>
    <message>
        <source>%1 offers no key exchange method that Velmora accepts. It offers: %2.</source>
        <translation>%1 bietet kein Schlüsselaustauschverfahren an, das Velmora akzeptiert. Angeboten: %2.</translation>
    </message>
    <message>
        <source>%1 offers no host key type that Velmora accepts. It offers: %2.</source>
        <translation>%1 bietet keinen Host-Schlüsseltyp an, den Velmora akzeptiert. Angeboten: %2.</translation>
    </message>
    <message>
        <source>%1 offers no cipher that Velmora accepts. It offers: %2.</source>
        <translation>%1 bietet keine Verschlüsselung an, die Velmora akzeptiert. Angeboten: %2.</translation>
    </message>
    <message>
        <source>%1 offers no MAC that Velmora accepts. It offers: %2.</source>
        <translation>%1 bietet keinen MAC an, den Velmora akzeptiert. Angeboten: %2.</translation>
    </message>
    <message>
        <source>%1 offers no SFTP. Choose SCP as the site’s protocol to connect to it.</source>
        <translation>%1 bietet kein SFTP an. Wählen Sie SCP als Protokoll des Servers, um sich damit zu verbinden.</translation>
    </message>
    <message>
        <source>The login shell of %1@%2 printed “%3” before SFTP started, so the server’s replies can’t be read. Its start-up files (such as ~/.bashrc) must print nothing when the login isn’t interactive.</source>
        <translation>Die Login-Shell von %1@%2 hat „%3“ ausgegeben, bevor SFTP begann, daher lassen sich die Antworten des Servers nicht lesen. Ihre Startdateien (etwa ~/.bashrc) dürfen bei nicht interaktiver Anmeldung nichts ausgeben.</translation>
    </message>
    <message>
        <source>The server ended SFTP for %1@%2 before it started, saying: “%3” The account may not be allowed to log in or to use SFTP.</source>
        <translation>Der Server hat SFTP für %1@%2 beendet, bevor es begann, mit den Worten: „%3“ Das Konto darf sich womöglich nicht anmelden oder kein SFTP nutzen.</translation>
    </message>
</context>
<context>
    <name>SSHLogin</name>
    <message>
        <source>Velmora can’t read the key file “%1”.</source>
        <translation>Velmora kann die Schlüsseldatei „%1“ nicht lesen.</translation>
    </message>
    <message>
        <source>The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong.</source>
        <translation>Die Schlüsseldatei enthält keinen Ed25519- oder RSA-Schlüssel im OpenSSH-Format, oder die Passphrase ist falsch.</translation>
    </message>
    <message>
        <source>The key file needs its passphrase. Add it in the site’s settings.</source>
        <translation>Die Schlüsseldatei braucht ihre Passphrase. Tragen Sie sie in den Einstellungen des Servers ein.</translation>
    </message>
</context>
<context>
    <name>SSHSession</name>
    <message>
        <source>The connection was closed.</source>
        <translation>Die Verbindung wurde geschlossen.</translation>
    </message>
    <message>
        <source>The command was ended by the signal %1.</source>
        <translation>Der Befehl wurde durch das Signal %1 beendet.</translation>
    </message>
    <message>
        <source>The command ended without an exit status.</source>
        <translation>Der Befehl endete ohne Exit-Status.</translation>
    </message>
    <message>
        <source>The command exited with status %1.</source>
        <translation>Der Befehl endete mit Status %1.</translation>
    </message>
    <message>
        <source>The command ended before it read everything.</source>
        <translation>Der Befehl endete, bevor er alles gelesen hatte.</translation>
    </message>
    <message>
        <source>no channel</source>
        <translation>kein Kanal</translation>
    </message>
    <message>
        <source>read failed</source>
        <translation>Lesen fehlgeschlagen</translation>
    </message>
    <message>
        <source>The channel could not be opened.</source>
        <translation>Der Kanal konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The server refused the request.</source>
        <translation>Der Server hat die Anfrage abgelehnt.</translation>
    </message>
    <message>
        <source>write failed</source>
        <translation>Schreiben fehlgeschlagen</translation>
    </message>
    <message>
        <source>The server closed the connection.</source>
        <translation>Der Server hat die Verbindung geschlossen.</translation>
    </message>
    <message>
        <source>The key exchange failed.</source>
        <translation>Der Schlüsselaustausch ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The server sent no host key.</source>
        <translation>Der Server hat keinen Hostschlüssel gesendet.</translation>
    </message>
    <message>
        <source>Access denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>The login failed.</source>
        <translation>Die Anmeldung ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The connection could not be set up.</source>
        <translation>Die Verbindung konnte nicht aufgebaut werden.</translation>
    </message>
</context>
<context>
    <name>SeedData</name>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation>Der Server hat die Anmeldung für %1@%2 nicht akzeptiert.</translation>
    </message>
</context>
<context>
    <name>ServerCertificate</name>
    <message>
        <source>%1 didn’t start a secure connection.</source>
        <translation>%1 hat keine sichere Verbindung begonnen.</translation>
    </message>
    <message>
        <source>%1 isn’t an FTP server.</source>
        <translation>%1 ist kein FTP-Server.</translation>
    </message>
    <message>
        <source>%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).</source>
        <translation>%1 bietet kein FTPS (AUTH TLS) an. Verwenden Sie FTP oder FTPS (implizit).</translation>
    </message>
    <message>
        <source>You didn’t trust the server’s certificate, so Velmora didn’t connect.</source>
        <translation>Sie haben dem Zertifikat des Servers nicht vertraut, daher hat Velmora keine Verbindung aufgebaut.</translation>
    </message>
    <message>
        <source>The server’s certificate can’t be read, so Velmora didn’t connect.</source>
        <translation>Das Zertifikat des Servers kann nicht gelesen werden, daher hat Velmora keine Verbindung aufgebaut.</translation>
    </message>
</context>
<context>
    <name>ServersSettings</name>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>Add Tag</source>
        <translation>Tag hinzufügen</translation>
    </message>
    <message>
        <source>New Tag</source>
        <translation>Neues Tag</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Delete Tag</source>
        <translation>Tag löschen</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Servers</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Erscheinungsbild</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
<context>
    <name>SiteAuth</name>
    <message>
        <source>Key File</source>
        <translation>Schlüsseldatei</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
</context>
<context>
    <name>SiteCommands</name>
    <message>
        <source>%1 copy</source>
        <translation>%1 Kopie</translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation>„%1“ löschen?</translation>
    </message>
    <message>
        <source>Its saved password is removed from the keyring too.</source>
        <translation>Sein gespeichertes Passwort wird auch aus dem Schlüsselbund entfernt.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Erstellen</translation>
    </message>
    <message>
        <source>Rename Folder</source>
        <translation>Ordner umbenennen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Delete the folder “%1”?</source>
        <translation>Den Ordner „%1“ löschen?</translation>
    </message>
    <message>
        <source>Its servers move to the top level.</source>
        <translation>Seine Server wandern auf die oberste Ebene.</translation>
    </message>
    <message>
        <source>New Site Folder</source>
        <translation>Neuer Serverordner</translation>
    </message>
</context>
<context>
    <name>SiteConnectRequest</name>
    <message>
        <source>The port is a number from 1 to 65535.</source>
        <translation>Der Port ist eine Zahl von 1 bis 65535.</translation>
    </message>
</context>
<context>
    <name>SiteEditor</name>
    <message>
        <source>Edit Site</source>
        <translation>Server bearbeiten</translation>
    </message>
    <message>
        <source>New Site</source>
        <translation>Neuer Server</translation>
    </message>
    <message>
        <source>Web server</source>
        <translation>Webserver</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>The folder on the server where WebDAV starts. You can paste the full URL.</source>
        <translation>Der Ordner auf dem Server, in dem WebDAV beginnt. Sie können die ganze URL einfügen.</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Pfad</translation>
    </message>
    <message>
        <source>Required</source>
        <translation>Erforderlich</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Passive mode</source>
        <translation>Passiver Modus</translation>
    </message>
    <message>
        <source>Velmora opens the data connections. Turn it off (active mode) only when the server asks for it.</source>
        <translation>Velmora öffnet die Datenverbindungen. Schalten Sie ihn nur aus (aktiver Modus), wenn der Server es verlangt.</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmeldung</translation>
    </message>
    <message>
        <source>Log in with</source>
        <translation>Anmelden mit</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Auswählen …</translation>
    </message>
    <message>
        <source>Key File</source>
        <translation>Schlüsseldatei</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>Passphrase</source>
        <translation>Passphrase</translation>
    </message>
    <message>
        <source>Start Folders</source>
        <translation>Startordner</translation>
    </message>
    <message>
        <source>Home folder</source>
        <translation>Benutzerordner</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>Lokal</translation>
    </message>
    <message>
        <source>Home folder on the server</source>
        <translation>Benutzerordner auf dem Server</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Passwords are kept in the keyring.</source>
        <translation>Passwörter werden im Schlüsselbund aufbewahrt.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Resume needs shell access on the server</source>
        <translation>Fortsetzen braucht Shell-Zugang auf dem Server</translation>
    </message>
    <message>
        <source>FTP sends the password and files unencrypted. Use FTPS or SFTP when the server has it.</source>
        <translation>FTP sendet Passwort und Dateien unverschlüsselt. Verwenden Sie FTPS oder SFTP, wenn der Server es anbietet.</translation>
    </message>
    <message>
        <source>WebDAV goes on with stopped downloads; a stopped upload starts over. It has no permissions.</source>
        <translation>WebDAV setzt gestoppte Downloads fort; ein gestoppter Upload beginnt von vorn. Es kennt keine Zugriffsrechte.</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Choose a Private Key</source>
        <translation>Privaten Schlüssel auswählen</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <source>The keyring could not be read. The saved passphrase stays as it is unless you type a new one.</source>
        <translation>Der Schlüsselbund konnte nicht gelesen werden. Die gespeicherte Passphrase bleibt, wie sie ist, außer Sie geben eine neue ein.</translation>
    </message>
    <message>
        <source>The keyring could not be read. The saved password stays as it is unless you type a new one.</source>
        <translation>Der Schlüsselbund konnte nicht gelesen werden. Das gespeicherte Passwort bleibt, wie es ist, außer Sie geben ein neues ein.</translation>
    </message>
    <message>
        <source>Enter only the server’s name or IP address here, such as files.example.com. An address starting with https:// or http:// is read when you paste it.</source>
        <translation>Geben Sie hier nur den Namen oder die IP-Adresse des Servers ein, etwa files.example.com. Eine Adresse, die mit https:// oder http:// beginnt, wird beim Einfügen gelesen.</translation>
    </message>
    <message>
        <source>The port is a number from 1 to 65535.</source>
        <translation>Der Port ist eine Zahl von 1 bis 65535.</translation>
    </message>
    <message>
        <source>No keyring is available on this desktop, so passwords and passphrases can’t be saved.</source>
        <translation>Auf diesem Desktop ist kein Schlüsselbund verfügbar, daher können Passwörter und Passphrasen nicht gesichert werden.</translation>
    </message>
    <message>
        <source>Without a keyring, Velmora asks for the password each time you connect.</source>
        <translation>Ohne Schlüsselbund fragt Velmora bei jeder Verbindung nach dem Passwort.</translation>
    </message>
    <message>
        <source>Passwords are kept only until Velmora quits.</source>
        <translation>Passwörter bleiben nur erhalten, bis Velmora beendet wird.</translation>
    </message>
</context>
<context>
    <name>SiteList</name>
    <message>
        <source>Rename Folder…</source>
        <translation>Ordner umbenennen …</translation>
    </message>
    <message>
        <source>Delete Folder…</source>
        <translation>Ordner löschen …</translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation>Neuer Ordner …</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Edit Site…</source>
        <translation>Server bearbeiten …</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>Duplizieren</translation>
    </message>
    <message>
        <source>Move to Folder</source>
        <translation>In Ordner verschieben</translation>
    </message>
    <message>
        <source>No Folder</source>
        <translation>Kein Ordner</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>Delete Site…</source>
        <translation>Server löschen …</translation>
    </message>
</context>
<context>
    <name>SiteProtocol</name>
    <message>
        <source>FTPS (explicit)</source>
        <translation>FTPS (explizit)</translation>
    </message>
    <message>
        <source>FTPS (implicit)</source>
        <translation>FTPS (implizit)</translation>
    </message>
    <message>
        <source>WebDAV (HTTPS)</source>
        <translation>WebDAV (HTTPS)</translation>
    </message>
    <message>
        <source>WebDAV (HTTP)</source>
        <translation>WebDAV (HTTP)</translation>
    </message>
</context>
<context>
    <name>SiteSidebar</name>
    <message>
        <source>No Sites</source>
        <translation>Keine Server</translation>
    </message>
    <message>
        <source>Add a server to start transferring files.</source>
        <translation>Fügen Sie einen Server hinzu, um Dateien zu übertragen.</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Add Site</source>
        <translation>Server hinzufügen</translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation>Neuer Ordner …</translation>
    </message>
    <message>
        <source>Add a site (%1) or a folder</source>
        <translation>Einen Server (%1) oder einen Ordner hinzufügen</translation>
    </message>
</context>
<context>
    <name>SiteSidebarModel</name>
    <message>
        <source>%1@%2</source>
        <translation>%1@%2</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Double-click to connect</source>
        <translation>Zum Verbinden doppelklicken</translation>
    </message>
    <message>
        <source>Sites</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>All Servers</source>
        <translation>Alle Server</translation>
    </message>
</context>
<context>
    <name>Store</name>
    <message>
        <source>Could not open the database at %1: %2</source>
        <translation>Die Datenbank unter %1 konnte nicht geöffnet werden: %2</translation>
    </message>
</context>
<context>
    <name>SyncAction</name>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>SyncDriver</name>
    <message>
        <source>The path leads outside the synchronized folder.</source>
        <translation>Der Pfad führt aus dem synchronisierten Ordner hinaus.</translation>
    </message>
    <message>
        <source>Some files didn’t copy, so Velmora didn’t delete anything. Retry them in the queue, then synchronize again.</source>
        <translation>Einige Dateien wurden nicht kopiert, deshalb hat Velmora nichts gelöscht. Wiederholen Sie sie in der Warteschlange und synchronisieren Sie dann erneut.</translation>
    </message>
    <message>
        <source>The site of this synchronization isn’t connected any more, so Velmora didn’t delete anything. Connect to it, then synchronize again.</source>
        <translation>Der Server dieser Synchronisierung ist nicht mehr verbunden, deshalb hat Velmora nichts gelöscht. Verbinden Sie sich mit ihm und synchronisieren Sie dann erneut.</translation>
    </message>
    <message>
        <source>Velmora couldn’t delete “%1”. %2</source>
        <translation>Velmora konnte „%1“ nicht löschen. %2</translation>
    </message>
</context>
<context>
    <name>SyncOptions</name>
    <message>
        <source>Local → Remote</source>
        <translation>Lokal → Entfernt</translation>
    </message>
    <message>
        <source>Remote → Local</source>
        <translation>Entfernt → Lokal</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Beide</translation>
    </message>
    <message>
        <source>Modification Time</source>
        <translation>Änderungsdatum</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Time and Size</source>
        <translation>Datum und Größe</translation>
    </message>
</context>
<context>
    <name>SyncPlanModel</name>
    <message>
        <source>%1 · %2 · %3</source>
        <translation>%1 · %2 · %3</translation>
    </message>
    <message>
        <source>Both changed</source>
        <translation>Beide geändert</translation>
    </message>
    <message>
        <source>Newer on this computer</source>
        <translation>Neuer auf diesem Computer</translation>
    </message>
    <message>
        <source>Newer on the server</source>
        <translation>Neuer auf dem Server</translation>
    </message>
</context>
<context>
    <name>SyncScanner</name>
    <message>
        <source>The server listed an item with a name Velmora can’t use: “%1”.</source>
        <translation>Der Server hat ein Objekt mit einem Namen aufgelistet, den Velmora nicht verwenden kann: „%1“.</translation>
    </message>
</context>
<context>
    <name>SyncSheet</name>
    <message>
        <source>Synchronize</source>
        <translation>Synchronisieren</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Local</source>
        <translation>Lokal</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>Entfernt</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <source>Delete files that don’t exist on the source</source>
        <translation>Dateien löschen, die es an der Quelle nicht gibt</translation>
    </message>
    <message>
        <source>.git, node_modules, *.tmp</source>
        <translation>.git, node_modules, *.tmp</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Richtung</translation>
    </message>
    <message>
        <source>Compare by</source>
        <translation>Vergleichen nach</translation>
    </message>
    <message>
        <source>Exclude</source>
        <translation>Ausschließen</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>Änderungen</translation>
    </message>
    <message>
        <source>Both folders are up to date.</source>
        <translation>Beide Ordner sind auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Rules</source>
        <translation>Regeln</translation>
    </message>
    <message>
        <source>Save Rule</source>
        <translation>Regel speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Comparing…</source>
        <translation>Vergleichen …</translation>
    </message>
</context>
<context>
    <name>TagColor</name>
    <message>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Orange</source>
        <translation>Orange</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <source>Purple</source>
        <translation>Lila</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>Grau</translation>
    </message>
</context>
<context>
    <name>Theme</name>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <source>Indigo</source>
        <translation>Indigo</translation>
    </message>
    <message>
        <source>Violet</source>
        <translation>Violett</translation>
    </message>
    <message>
        <source>Pink</source>
        <translation>Pink</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Orange</source>
        <translation>Orange</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Mint</source>
        <translation>Mint</translation>
    </message>
    <message>
        <source>Teal</source>
        <translation>Petrol</translation>
    </message>
    <message>
        <source>Graphite</source>
        <translation>Graphit</translation>
    </message>
</context>
<context>
    <name>TransferMath</name>
    <message>
        <source>%1 kB</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 PB</source>
        <translation>%1 PB</translation>
    </message>
    <message>
        <source>%1 EB</source>
        <translation>%1 EB</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation>%1 Byte</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Byte</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation>noch %1 min</translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation>noch %1 h %2 min</translation>
    </message>
</context>
<context>
    <name>Transfers</name>
    <message>
        <source>Move “%1”?</source>
        <translation>„%1“ verschieben?</translation>
    </message>
    <message>
        <source>Copy “%1”?</source>
        <translation>„%1“ kopieren?</translation>
    </message>
    <message>
        <source>Move %1 items?</source>
        <translation>%1 Objekte verschieben?</translation>
    </message>
    <message>
        <source>Copy %1 items?</source>
        <translation>%1 Objekte kopieren?</translation>
    </message>
    <message>
        <source>To %1</source>
        <translation>Nach %1</translation>
    </message>
    <message>
        <source>Move</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>The site of this transfer isn’t connected. Connect to it, then retry the transfer.</source>
        <translation>Der Server dieser Übertragung ist nicht verbunden. Verbinden Sie sich mit ihm und wiederholen Sie dann die Übertragung.</translation>
    </message>
</context>
<context>
    <name>TreeCopier</name>
    <message>
        <source>“%1” leads out of the folder “%2”, so Velmora didn’t write to it.</source>
        <translation>„%1“ führt aus dem Ordner „%2“ hinaus, daher hat Velmora nicht hineingeschrieben.</translation>
    </message>
    <message>
        <source>“%1” was left out: Velmora can’t send its name back to the server as the server wrote it.</source>
        <translation>„%1“ wurde ausgelassen: Velmora kann seinen Namen nicht so an den Server zurückschicken, wie der Server ihn geschrieben hat.</translation>
    </message>
    <message>
        <source>“%1” and other items were left out: Velmora can’t send their names back to the server as the server wrote them.</source>
        <translation>„%1“ und weitere Objekte wurden ausgelassen: Velmora kann ihre Namen nicht so an den Server zurückschicken, wie der Server sie geschrieben hat.</translation>
    </message>
    <message>
        <source>Velmora couldn’t move “%1” to “%2”: %3</source>
        <translation>Velmora konnte „%1“ nicht nach „%2“ verschieben: %3</translation>
    </message>
    <message>
        <source>Velmora couldn’t upload “%1” to “%2”: %3</source>
        <translation>Velmora konnte „%1“ nicht nach „%2“ hochladen: %3</translation>
    </message>
    <message>
        <source>Velmora couldn’t download “%1” to “%2”: %3</source>
        <translation>Velmora konnte „%1“ nicht nach „%2“ herunterladen: %3</translation>
    </message>
    <message>
        <source>The link “%1” was left out: %2</source>
        <translation>Der Link „%1“ wurde ausgelassen: %2</translation>
    </message>
    <message>
        <source>The link “%1” and other links were left out: %2</source>
        <translation>Der Link „%1“ und weitere Links wurden ausgelassen: %2</translation>
    </message>
    <message>
        <source>1 file was no longer on the server: “%1”.</source>
        <translation>1 Datei war nicht mehr auf dem Server: „%1“.</translation>
    </message>
    <message>
        <source>1 file was no longer on this computer: “%1”.</source>
        <translation>1 Datei war nicht mehr auf diesem Computer: „%1“.</translation>
    </message>
    <message>
        <source>%1 files were no longer on the server, “%2” among them.</source>
        <translation>%1 Dateien waren nicht mehr auf dem Server, darunter „%2“.</translation>
    </message>
    <message>
        <source>%1 files were no longer on this computer, “%2” among them.</source>
        <translation>%1 Dateien waren nicht mehr auf diesem Computer, darunter „%2“.</translation>
    </message>
    <message>
        <source>The server can’t continue a file where it stopped, so Velmora sends “%1” whole.</source>
        <translation>Der Server kann eine Datei nicht dort fortsetzen, wo sie stehen geblieben ist, daher sendet Velmora „%1“ ganz.</translation>
    </message>
</context>
<context>
    <name>WebDAV</name>
    <message>
        <source>The server sent a reply far longer than any WebDAV reply; Velmora stopped reading it.</source>
        <translation>Der Server hat eine Antwort gesendet, die weit länger ist als jede WebDAV-Antwort; Velmora hat aufgehört, sie zu lesen.</translation>
    </message>
</context>
<context>
    <name>WebDAVConnector</name>
    <message>
        <source>The folder “%1” isn’t on the server. Check the site’s path.</source>
        <translation>Der Ordner „%1“ ist nicht auf dem Server. Prüfen Sie den Pfad des Servers.</translation>
    </message>
</context>
<context>
    <name>WebDAVFileSystem</name>
    <message>
        <source>The server didn’t accept the login for %1@%2.</source>
        <translation>Der Server hat die Anmeldung für %1@%2 nicht akzeptiert.</translation>
    </message>
    <message>
        <source>The server doesn’t allow this (403 Forbidden).</source>
        <translation>Der Server erlaubt das nicht (403 Forbidden).</translation>
    </message>
    <message>
        <source>“%1” doesn’t exist.</source>
        <translation>„%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The server doesn’t allow this here (405).</source>
        <translation>Der Server erlaubt das hier nicht (405).</translation>
    </message>
    <message>
        <source>The folder for “%1” doesn’t exist (409 Conflict).</source>
        <translation>Der Ordner für „%1“ existiert nicht (409 Conflict).</translation>
    </message>
    <message>
        <source>“%1” is locked on the server.</source>
        <translation>„%1“ ist auf dem Server gesperrt.</translation>
    </message>
    <message>
        <source>The server is out of space.</source>
        <translation>Der Server hat keinen Speicherplatz mehr.</translation>
    </message>
    <message>
        <source>The server answered %1 %2.</source>
        <translation>Der Server hat mit %1 %2 geantwortet.</translation>
    </message>
    <message>
        <source>The server answered %1.</source>
        <translation>Der Server hat mit %1 geantwortet.</translation>
    </message>
    <message>
        <source>WebDAV servers don’t have permissions to change.</source>
        <translation>WebDAV-Server haben keine Zugriffsrechte, die sich ändern ließen.</translation>
    </message>
    <message>
        <source>The server moved this address to %1; set the site’s protocol to WebDAV (HTTPS).</source>
        <translation>Der Server hat diese Adresse nach %1 verlegt; stellen Sie das Protokoll des Servers auf WebDAV (HTTPS).</translation>
    </message>
    <message>
        <source>The server moved this address to %1.</source>
        <translation>Der Server hat diese Adresse nach %1 verlegt.</translation>
    </message>
    <message>
        <source>The server answered before it had all of “%1”: %2 of %3 bytes were sent.</source>
        <translation>Der Server hat geantwortet, bevor er „%1“ ganz hatte: %2 von %3 Bytes wurden gesendet.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Copyright © 2026 The Velmora developers</source>
        <translation>Copyright © 2026 Die Velmora-Entwickler</translation>
    </message>
</context>
</TS>
