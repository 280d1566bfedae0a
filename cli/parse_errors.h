// The argument parser's own texts for a repeated option or a bad number, said as the tool says
// everything else ("--index is given more than once", "--timeout: 'abc' is not a number").
#pragma once

#include <string>

namespace zorbelt::cli {

// `what` as the parser gave it, plainly where it is one of the texts above; else unchanged.
std::string plain_parse_error(const std::string& what);

}  // namespace zorbelt::cli
