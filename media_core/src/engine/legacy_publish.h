// The legacy publish: the record's text, its checks, and the tips library of
// the "byway" mode.
#pragma once

#include <string>

#include "Orvanto.h"
#include "media_shared/include/PubConfig.h"

namespace yalo {

// The record as the publish logs it: at most the record's two URLs, every
// text read no further than its field, stream keys and credentials masked.
std::string dumpPubConfig(const PubConfig& cfg);

class RtmpSDK {
public:
    // The field checks of a publish record, each logged; on success the
    // engine's output size is computed from it (its result is returned).
    static bool ParamCheck(PubConfig* cfg);
};

// The tips library's entries once loaded (null until then; loaded at most
// once per process, kept until the process ends).
struct OrvantoEntries {
    void* handle = nullptr;
    OrvantoTipsFn tips = nullptr;
    OrvantoTipsLianmaiFn tipsLianmai = nullptr;
    OrvantoTipsLianmaiParamFn tipsLianmaiParam = nullptr;
};
// Loads "libOrvanto.so" from the program's folder when it is not loaded yet;
// the entries as they stand afterwards. A library that lacks an entry is
// unloaded again (all three null); false then.
bool loadOrvanto(OrvantoEntries* out);
// The entries loaded so far (none loaded: all null).
OrvantoEntries orvantoEntries();

// The "byway_window" message of a tips-mode index.
constexpr unsigned kBywayIndexMessage = 10224;

}  // namespace yalo
