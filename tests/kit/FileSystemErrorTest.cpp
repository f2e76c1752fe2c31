/*
 * Turns whatever was thrown into text for the user: errors with a message of their own keep it,
 * and anything else gets one general sentence.
 */
#include "kit/FileSystemError.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

TEST(DescribedError, TextOfAnyError)
{
    EXPECT_EQ(DescribedError::textOf(std::make_exception_ptr(FileSystemError(QStringLiteral("“a” doesn’t exist.")))),
        QStringLiteral("“a” doesn’t exist."));
    EXPECT_EQ(DescribedError::textOf(std::make_exception_ptr(LocalFileError(ENOENT, LocalFileError::Operation::Open,
                  QStringLiteral("/x/a.txt")))),
        QStringLiteral("The file “a.txt” couldn’t be opened because there is no such file."));
    EXPECT_EQ(DescribedError::textOf(std::runtime_error("socket closed")), QStringLiteral("socket closed"));
    const QString generic = QStringLiteral("The operation couldn’t be completed.");
    // An int carries no text and a null pointer holds no exception; both must yield the general
    // sentence.
    EXPECT_EQ(DescribedError::textOf(std::make_exception_ptr(42)), generic);
    EXPECT_EQ(DescribedError::textOf(std::exception_ptr()), generic);
}
