#pragma once

// The host command line: the process's command line (program path first) is
// cut at every "**"; the first piece is skipped and every other piece of the
// form Key=Value adds one entry. Keys and values stay exactly as written (no
// trimming, no unquoting, keys compared case-sensitively); a piece without
// "=" or with nothing after its first "=" is ignored; a value may hold more
// "=" but never "**"; of two equal keys the first stays.

#include <map>
#include <string>

namespace brisahost {

using HostText = std::u16string;
using HostArguments = std::map<HostText, HostText>;

HostArguments parseHostCommandLine(const HostText& commandLine);

// The value of key, or the empty text.
HostText hostValue(const HostArguments& args, const HostText& key);

}  // namespace brisahost
