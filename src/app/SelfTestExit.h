#pragma once

#include <QStringList>

#include <optional>

// How a "--selftest" run ends: the process exits with the self-test's result,
// and with a failure when the run ended before the self-test finished.
namespace SelfTestExit {
// "--selftest" exactly, anywhere among the arguments.
bool requested(const QStringList& arguments);
// Set by the self-test when it finishes, before it asks the application to quit.
void setCode(int code);
std::optional<int> code();
// The exit status of a self-test run: its code, or 1 when it never finished.
int status();
}
