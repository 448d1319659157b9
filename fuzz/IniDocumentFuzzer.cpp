// Fuzzes the INI parser and the strict configuration number parsers on every value it yields.
#include "core/ConfigNumber.h"
#include "core/Error.h"
#include "core/IniDocument.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Parses the input as one INI document and passes the values found under fixed section and key
// names to both number parsers; dfnr::Error counts as a normal refusal, while any other exception
// escapes to the fuzzing engine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The view carries its own length, so the input needs no terminator and may contain NUL bytes.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const dfnr::IniDocument doc = dfnr::IniDocument::parse(text);
        for (const char* section : {"df", "train", "sorvanto"}) {
            const dfnr::IniSection* s = doc.section(section);
            if (s == nullptr)
                continue;
            for (const char* key : {"sr", "fft_size", "hop_size", "nb_erb", "nb_df", "norm_tau", "lsnr_max"}) {
                const std::string* value = s->get(key);
                if (value == nullptr)
                    continue;
                try {
                    dfnr::parse_unsigned(*value);
                } catch (const dfnr::Error&) {
                }
                // A separate try block, so a value that parse_unsigned refuses still reaches
                // parse_float.
                try {
                    dfnr::parse_float(*value);
                } catch (const dfnr::Error&) {
                }
            }
        }
    } catch (const dfnr::Error&) {
    }
    return 0;
}
