// The checkpoint this build of the tool reads and accepts.
#include "shaders/upscaler/model_archive.h"

#ifndef QORN_UPSCALER_CHECKPOINT
#error "QORN_UPSCALER_CHECKPOINT must name the checkpoint's absolute path"
#endif

namespace qorn::shaders {

const UpscalerCheckpointIdentity& verified_upscaler_checkpoint()
{
    static const UpscalerCheckpointIdentity identity{};
    return identity;
}

const std::filesystem::path& upscaler_checkpoint_path()
{
    static const std::filesystem::path path = QORN_UPSCALER_CHECKPOINT;
    return path;
}

} // namespace qorn::shaders
