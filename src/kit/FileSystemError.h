#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <exception>

// An error that carries the finished sentence the user sees.
class DescribedError : public std::exception {
    Q_DECLARE_TR_FUNCTIONS(DescribedError)
public:
    virtual QString description() const = 0;

    // The one display text of any error: a described error's sentence, else
    // the exception's own text, else a generic sentence.
    static QString textOf(const std::exception_ptr& error);
    static QString textOf(const std::exception& error);
};

// The user-facing error of the kit and the protocol file systems.
class FileSystemError : public DescribedError {
    Q_DECLARE_TR_FUNCTIONS(FileSystemError)
public:
    explicit FileSystemError(QString message);

    // "“<name>” doesn’t exist." / "“<name>” already exists."
    static FileSystemError notFound(const QString& path);
    static FileSystemError exists(const QString& path);
    // An upload the server holds `held` bytes of, where the file has `size`.
    static FileSystemError heldOtherwise(const QString& path, qint64 held, qint64 size);
    // A folder's listing that did not end as its protocol ends one whole: it
    // is not used, so nothing is planned from what it left out.
    static FileSystemError brokenListing(const QString& path);

    const QString& message() const { return m_message; }
    void setMessage(QString message);
    QString description() const override { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const FileSystemError& other) const { return m_message == other.m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of the machine's own file system, described as the platform does.
class LocalFileError : public DescribedError {
    Q_DECLARE_TR_FUNCTIONS(LocalFileError)
public:
    enum class Operation { Read, Write, Open, Create, Move, Delete, List };

    LocalFileError(int code, Operation operation, const QString& path, const QString& other = {});

    int code() const { return m_code; }
    QString description() const override { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_utf8;
};

// Quoted item name as every sentence shows it: “<name>”.
QString quotedName(const QString& path);
