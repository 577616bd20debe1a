#include "runtime/native_bindings.h"

#include <cstring>

namespace qorn {

// The signatures are data of the supported executable, which is not available to this build.
const std::array<NativeBinding, 33> native_bindings{{
    {0x00309027, "XMountUtilityDrive", "", 4},
    {0x003417A3, "XInitDevices", "", 8},
    {0x00342242, "XInputOpen", "", 16},
    {0x00342298, "XInputClose", "", 4},
    {0x003422A4, "XInputGetState", "", 8},
    {0x00342317, "XInputSetState", "", 8},
    {0x00342371, "XGetDevices", "", 4},
    {0x00342393, "XGetDeviceChanges", "", 12},
    {0x003230E0, "D3D_Initialize", "", 4},
    {0x003207B0, "D3D_KickOff", "", 0},
    {0x00320B00, "D3D_ReserveSpace", "", 8},
    {0x0031E650, "D3D_IsBusy", "", 0},
    {0x00320990, "D3D_BlockOnTime", "", 8},
    {0x0031E680, "D3D_SetTileNoWait", "", 8},
    {0x0031D960, "D3D_BlockUntilVerticalBlank", "", 0},
    {0x0033B402, "DirectSoundCreate", "", 12},
    {0x0033B238, "IDirectSound_CreateSoundBuffer", "", 16},
    {0x003399BD, "IDirectSoundBuffer_Release", "", 4},
    {0x0033A469, "IDirectSoundBuffer_Play", "", 16},
    {0x0033A48D, "IDirectSoundBuffer_Stop", "", 4},
    {0x0033A4A5, "IDirectSoundBuffer_GetStatus", "", 8},
    {0x0033A4C1, "IDirectSoundBuffer_GetCurrentPosition", "", 12},
    {0x0033A4E1, "IDirectSoundBuffer_SetCurrentPosition", "", 8},
    {0x0033A4FD, "IDirectSoundBuffer_Lock", "", 32},
    {0x0033AE44, "IDirectSoundBuffer_SetBufferData", "", 12},
    {0x0033A415, "IDirectSoundBuffer_SetVolume", "", 8},
    {0x0033A431, "IDirectSoundBuffer_SetHeadroom", "", 8},
    {0x0033A44D, "IDirectSoundBuffer_SetMixBinVolumes", "", 8},
    {0x0033A8F6, "IDirectSoundBuffer_SetFrequency", "", 8},
    {0x0033A912, "IDirectSoundBuffer_SetMixBins", "", 8},
    {0x00339A96, "CDirectSound_DoWork", "", 4},
    {0x0031F560, "D3D_LockTexture", "", 20},
    {0x00320E30, "D3D_LockSurface", "", 16},
}};

const NativeBinding* find_native_binding(const NativeBinding* first, const NativeBinding* end,
                                         std::uint32_t key, std::size_t key_offset)
{
    for (const NativeBinding* row = first; row != end; ++row) {
        std::uint32_t field;
        std::memcpy(&field, reinterpret_cast<const std::uint8_t*>(row) + key_offset, 4);
        if (field == key) {
            return row;
        }
    }
    return end;
}

} // namespace qorn
