#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a file (creating parent folders) and returns its path.
    QString write(const QString& relative, const QByteArray& data) const;
    QByteArray read(const QString& relative) const;
    QString mkdir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// Points the user's data and config folders at a private temporary place for
// the whole test process, so Trash, settings and stores never touch the real ones.
void isolateUserFolders();
