// The engine's default network builder: the streaming runtime.
#include "core/DfTract.h"
#include "core/Error.h"

namespace dfnr {

NetworkBuilder runtime_network_builder()
{
    return [](const std::vector<uint8_t>& onnx, const nrt::NetworkSpec& spec) -> std::unique_ptr<nrt::StreamingNetwork> {
#ifdef NIMBUS_HAVE_RUNTIME
        // Runtime errors are rethrown as the core's own Error, keeping their text.
        try {
            return nrt::StreamingNetwork::build(onnx.data(), onnx.size(), spec);
        } catch (const nrt::Error& e) {
            throw Error(e.what());
        }
#else
        (void)onnx;
        (void)spec;
        // Obtaining a builder still succeeds in this configuration; the failure comes only when it
        // is called.
        throw Error("this build has no streaming runtime");
#endif
    };
}

}  // namespace dfnr
