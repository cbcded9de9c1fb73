// A command call's body as the bridge receives it, read by the dispatcher's argument reader in
// every kind the commands ask for, and the whole settings record of `save_config`.

#include "fuzz_input.h"
#include "lib/command_args.h"
#include "lib/settings_commands.h"
#include "shell/bridge_requests.h"

#include <cstdint>
#include <string_view>

using namespace velmorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CommandCall call;
    call.name = "fuzzed_command";
    read_call_arguments(fuzzing::input_text(data, size), call);
    CommandArgs args(call);
    for (auto key : { "config", "width", "height", "limit", "maxLines", "modelName", "modelType", "visible",
             "deleteModels", "timestamp", "id", "enabled" }) {
        (void)args.text(key);
        (void)args.boolean(key);
        (void)args.number(key);
        (void)args.unsigned64(key);
        (void)args.signed64(key);
        (void)args.optional_count(key);
        if (auto value = args.value(key))
            (void)parse_config_value(**value);
    }
    return 0;
}
