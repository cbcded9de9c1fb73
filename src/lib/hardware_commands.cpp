/*
 * Two commands that probe the machine on each call; the second replies a two-element array, the
 * dedicated flag first, then the description.
 */
#include "lib/hardware_commands.h"

#include "modules/models/hardware_recommendation.h"

namespace velmorin {

Result<Json> get_hardware_recommendation(const CommandCall&, AppHandle&)
{
    return hardware_recommendation_to_json(recommend_hardware());
}

Result<Json> check_gpu_availability(const CommandCall&, AppHandle&)
{
    auto gpu = detect_gpu();
    return Json::array({ gpu.dedicated, gpu.description });
}

} // namespace velmorin
