// nimbus-mic: a virtual microphone that removes background noise from the default microphone
// (or a chosen source) with the Nimbus NR voice engine, for any application to record from.
#include "tools/CliError.h"
#include "tools/MicNode.h"
#include "tools/MicOptions.h"

#include "core/dfnr.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        const MicOptions o = parseMicOptions(argc, argv);
        if (o.help) {
            std::fputs(micUsage().c_str(), stdout);
            return kExitOk;
        }
        if (o.version) {
            std::printf("nimbus-mic 0.7.0 (%s)\n", dfnr_version());
            return kExitOk;
        }
        MicNode node(o);
        return node.run();
    } catch (const CliError& e) {
        std::fprintf(stderr, "nimbus-mic: error: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbus-mic: internal error: %s\n", e.what());
        return kExitInternal;
    }
}
