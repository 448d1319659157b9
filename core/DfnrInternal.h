// Internal entry points of the C interface, for tests: creation with an injected network builder.
#pragma once

#include "core/DfTract.h"
#include "core/dfnr.h"

struct DfnrState {
    std::unique_ptr<dfnr::DfTract> tract;
};

namespace dfnr {

/// dfnr_create with `build` in place of the streaming runtime.
DfnrState* create_state(const char* model_path, float atten_lim_db, char* err_buf, size_t err_buf_len,
                        const NetworkBuilder& build);

/// The engine behind a handle (null for a null handle).
DfTract* tract_of(DfnrState* handle);

}  // namespace dfnr
