#include "net/RequestFailure.h"

RequestFailure::RequestFailure(int code, QString message)
    : FileSystemError(std::move(message))
    , m_code(code)
{
}
