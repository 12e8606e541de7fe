/*
 * Converts each message to UTF-8 once, at construction, so what() only hands out a pointer the
 * object owns.
 */
#include "platform/vcl/Exceptions.h"

#include <utility>

#include "platform/kernel/text.h"

Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(kernel::ToUtf8(message_)) {}

const char* Exception::what() const noexcept { return utf8_.c_str(); }

EAbort::EAbort() : Exception(u"Operation aborted") {}

void Abort() { throw EAbort(); }
