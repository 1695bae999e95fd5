// The one check of every name and file mask typed by the user: a new
// directory name, a rename template, the pattern of mark by pattern and of
// find.
#pragma once

#include <optional>
#include <string_view>

#include "console/prompts.h"

namespace kx::console {
struct Console;
}

namespace kx::filelist {

// Checks and normalises the text of c.input in place: a NUL is written
// after it, lower-case letters become upper case and a trailing "." is
// dropped (the length follows). pattern_form allows "*" and "?" (file masks
// and rename templates) and words the empty base name as a bad file name.
// A refusal shows its message (show_message, console cursor off while it is
// up and on again afterwards) and answers false.
[[nodiscard]] bool validate_name(console::Console& c, bool pattern_form);

// The check itself, without the message box: normalises the buffer as above
// and gives the text of the refusal, or nullopt when the name is valid.
[[nodiscard]] std::optional<std::string_view> name_refusal(console::InputBuffer& in,
                                                           bool pattern_form);

}  // namespace kx::filelist
