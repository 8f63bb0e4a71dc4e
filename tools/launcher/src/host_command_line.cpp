#include "host_command_line.h"

#include <vector>

#include "sysutil.h"

namespace brisahost {

HostArguments parseHostCommandLine(const HostText& commandLine) {
  std::vector<HostText> pieces;
  SysUtil::SplitW(commandLine, pieces, u"**");
  HostArguments args;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const HostText& piece = pieces[i];
    const size_t eq = piece.find(u'=');
    if (eq == HostText::npos || eq + 1 == piece.size()) continue;
    args.emplace(piece.substr(0, eq), piece.substr(eq + 1));
  }
  return args;
}

HostText hostValue(const HostArguments& args, const HostText& key) {
  auto it = args.find(key);
  return it == args.end() ? HostText() : it->second;
}

}  // namespace brisahost
