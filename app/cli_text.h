// What destreak-cli writes about a file: the failure text its terminal
// shows, the absolute path it names a file by, and file names as JSON.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "pipeline/job.h"

namespace destreak::cli {

// The English text of whatever was thrown, with the error box's full-stop
// rule: the line destreak-cli prints after "FILE: ".
std::string failureText(std::exception_ptr error);

// The full path the open dialog would have given (pipeline/job.h).
using pipeline::absolutePath;

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0
// when it starts with a byte that is not UTF-8.
std::size_t utf8SequenceLength(std::string_view text);

// `text` as a JSON string, quoted. A file name is bytes, not text: each byte
// that is not part of a well-formed UTF-8 sequence becomes U+FFFD, so that
// every line is valid UTF-8 (and so valid JSON) whatever the name holds.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace destreak::cli
