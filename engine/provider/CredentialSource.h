#pragma once

#include "Usage.h"

#include <optional>

namespace meterline {

// Where the login comes from. `load` may block (it can run a command-line tool) and
// is only ever called on the usage client's worker thread. Never reports an error.
class CredentialSource {
public:
    virtual ~CredentialSource() = default;
    virtual std::optional<Credential> load() = 0;
};

} // namespace meterline
