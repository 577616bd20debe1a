// The hand-written pieces of known guest functions.
#include "emitter/hand_written.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "io/text.h"

namespace qorn::emitter {

namespace {

struct PresentationFunction {
    std::uint32_t entry;
    std::uint32_t prologue;
    const char* entry_check;
};

constexpr std::array<PresentationFunction, 6> presentation_functions{{
    {0x002A13B0, 0x002A13D0, ""},
    {0x002A5D50, 0x002B71AA, ""},
    {0x002A5D80, 0x002B7872, ""},
    {0x002A9970, 0, "83EC20"},
    {0x001D3890, 0, "558BEC83E4F8"},
    {0x001E0470, 0, "83EC50"},
}};

constexpr std::array<std::uint32_t, 21> logic_step_functions{
    0x0027C220, 0x00260CF0, 0x00013C80, 0x00011F60, 0x0023F8D0, 0x000F8F90, 0x00067F00,
    0x000994B0, 0x000EA950, 0x000610E0, 0x00072350, 0x0004DB90, 0x0008B9D0, 0x0008B5B0,
    0x0009ABE0, 0x0008BD80, 0x00115B80, 0x00127270, 0x001A6350, 0x001A5070, 0x0022CC50};

struct Signature {
    std::uint32_t address;
    const char* instruction;
};

constexpr std::array<Signature, 5> tennis_fade_signatures{{
    {0x001F0AD6, "E9E5A5FFFF"},
    {0x001EB0C5, "FF8010020000"},
    {0x001EB0FD, "2B8118020000"},
    {0x001EB108, "C3"},
    {0x001EB10E, "C3"},
}};

const DecodedInstruction& instruction_at(const RecoveredFunction& function, std::uint32_t address)
{
    return function.instructions.at(address);
}

// The first bytes handed to the decoder at the address, as upper-case hexadecimal text.
bool bytes_are(const RecoveredFunction& function, std::uint32_t address, std::string_view expected)
{
    const DecodedInstruction& instruction = instruction_at(function, address);
    const std::size_t count = expected.size() / 2;
    if (count > instruction.bytes.size()) {
        return false;
    }
    return format_hex_bytes(std::span(instruction.bytes.data(), count)) == expected;
}

bool instruction_is(const RecoveredFunction& function, std::uint32_t address, std::string_view expected)
{
    return instruction_hex(instruction_at(function, address)) == expected;
}

void require_bytes(const RecoveredFunction& function, std::uint32_t address, std::string_view expected,
                   const char* message)
{
    if (!bytes_are(function, address, expected)) {
        throw std::runtime_error(message);
    }
}

std::string function_hex(const RecoveredFunction& function)
{
    std::string text;
    for (const auto& [address, instruction] : function.instructions) {
        text += instruction_hex(instruction);
    }
    return text;
}

std::string body_name(std::uint32_t entry)
{
    return fmt::format("guest_{:08X}", entry) + body_name_suffix(entry);
}

constexpr const char* skip_without_logic =
    "    if(!qorn::frame_step.logic) { cpu.eip=memory.load<std::uint32_t>(cpu.registers[qorn::esp]);"
    "cpu.registers[qorn::esp]+=4;return; }\n";

constexpr const char* full_step_scope =
    "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { qorn::frame_step.delta=previous; } } "
    "frame_delta_restore{qorn::frame_step.delta};\n";

} // namespace

std::optional<std::string> sprite_search_text(const RecoveredFunction& function)
{
    if (function.entry != 0x00073900) {
        return std::nullopt;
    }
    if (function_hex(function)
        != "8B15B4936C00568B74240857B8F889720033C9803A0074080FBE780F3BFE740E4105D00000004283F9507CE733C05F5EC3") {
        throw std::runtime_error("Original sprite search signature differs");
    }
    return std::string(
        "void guest_00073900(Cpu& cpu, Memory& memory) {\n"
        "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x73900);\n"
        "    const auto stack=cpu.registers[qorn::esp];\n"
        "    const auto needle=memory.load<std::uint32_t>(stack+4);\n"
        "    const auto status=memory.load<std::uint32_t>(0x6C93B4);\n"
        "    memory.store<std::uint32_t>(stack-4,cpu.registers[qorn::esi]);\n"
        "    memory.store<std::uint32_t>(stack-8,cpu.registers[qorn::edi]);\n"
        "    const auto* active=reinterpret_cast<const std::byte*>(memory.access(status,80));\n"
        "    unsigned index=0;\n"
        "    for(;index<80;++index) if(active[index]!=std::byte{} &&\n"
        "        qorn::sign_extend<8>(memory.load<std::uint8_t>(0x7289F8+index*0xD0+15))==needle) break;\n"
        "    cpu.registers[qorn::eax]=index<80?0x7289F8+index*0xD0:0;\n"
        "    cpu.registers[qorn::ecx]=index;cpu.registers[qorn::edx]=status+index;\n"
        "    cpu.flags=index<80?qorn::sub_flags<32>(cpu.flags,needle,needle):qorn::logic_flags<32>(cpu.flags,0);\n"
        "    cpu.eip=memory.load<std::uint32_t>(stack);cpu.registers[qorn::esp]=stack+4;\n"
        "}\n");
}

void check_tennis_fade(const RecoveredFunction& function, EmitterState& state)
{
    for (const Signature& row : tennis_fade_signatures) {
        const DecodedInstruction* instruction = function.find(row.address);
        if (instruction == nullptr || instruction_hex(*instruction) != row.instruction) {
            throw std::runtime_error("Original tennis replay fade signature differs at " + hex32(row.address));
        }
    }
    state.tennis_fade_verified = true;
}

bool presentation_hook_at_entry(std::uint32_t entry)
{
    return std::any_of(presentation_functions.begin(), presentation_functions.end(),
                       [entry](const PresentationFunction& row) { return row.entry == entry && row.prologue == 0; });
}

std::string hand_written_declarations(const RecoveredFunction& function)
{
    const std::uint32_t entry = function.entry;
    switch (entry) {
    case 0x000E9180:
        return "std::uint32_t rolling_sound_mode(Cpu&,std::uint32_t);\nvoid "
               "rolling_sound_layer(Cpu&,std::uint32_t,std::uint32_t,std::uint32_t,std::uint32_t,bool);\nvoid "
               "rolling_sound_stop(Cpu&,std::uint32_t);\n";
    case 0x00013180:
    case 0x00012F30:
        return "bool native_goal_query(Cpu&,Memory&,std::uint32_t);\n";
    case 0x00013C80:
        return "void native_sample_goals(Cpu&,Memory&);\n";
    case 0x000A8000:
        return "void frame_reset_world();\n";
    case 0x000A7820:
        return "void frame_reset_world(std::uint32_t);\n";
    case 0x000B7350:
        return "void frame_reset_camera();\n";
    case 0x000ADFC0:
        return "void frame_reset_camera(std::uint32_t);\n";
    case 0x000ADE60:
        return "void frame_reset_camera_shake(std::uint32_t);\n";
    case 0x0027C220:
        require_bytes(function, entry, "A014218900", "Original replay recorder entry differs");
        return "void frame_record_sample(FloatingState&,Memory&,std::array<std::uint32_t,24>&,bool);\n";
    case 0x0004E900:
    case 0x0004F210:
        return "void frame_item_draw(Cpu&,Memory&,void (*)(Cpu&,Memory&),void (*)(Cpu&,Memory&),bool);\n";
    case 0x0006BB60:
        return "void frame_text_box_update(Cpu&,Memory&,void (*)(Cpu&,Memory&,bool,bool));\n";
    case 0x0006B520:
        return "void frame_text_box_draw(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n";
    case 0x000B3BA0:
    case 0x000B00D0:
        return "void frame_camera_update(Cpu&,Memory&,void (*)(Cpu&,Memory&),bool);\n";
    case 0x000AE130:
        return "void frame_camera_shake_update(Cpu&,Memory&,void (*)(Cpu&,Memory&,bool,bool,std::uint32_t));\n";
    case 0x000B74C0:
        return "void frame_ranking_camera_view(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n";
    case 0x00264DF0:
        return "void frame_ranking_camera_step(Cpu&,Memory&,void (*)(Cpu&,Memory&));\n";
    default:
        return {};
    }
}

std::string body_name_suffix(std::uint32_t entry)
{
    switch (entry) {
    case 0x00098B50:
        return "_sampled";
    case 0x0004E900: case 0x0004F210: case 0x000AE130: case 0x0006BB60: case 0x0006B520:
    case 0x000B3BA0: case 0x000B00D0: case 0x000B74C0: case 0x00264DF0:
        return "_source";
    default:
        return {};
    }
}

std::string extra_parameters(std::uint32_t entry)
{
    switch (entry) {
    case 0x00098B50:
        return ", const std::uint32_t* frame_sampled_pose";
    case 0x0006BB60:
        return ", bool frame_text_style, bool frame_text_placement";
    case 0x000AE130:
        return ", bool frame_shake_step, bool frame_shake_draw, std::uint32_t frame_shake_sample";
    default:
        return {};
    }
}

std::string prologue_lines(const RecoveredFunction& function)
{
    const std::uint32_t entry = function.entry;
    std::string text;
    if (entry == 0x000E9180) {
        text += "    const auto rolling_player=memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4)&0x7FFU;\n"
                "    const auto rolling_request=(memory.load<std::uint32_t>(cpu.registers[qorn::esp]+8)&0xFFU)|\n"
                "        (memory.load<std::uint32_t>(cpu.registers[qorn::esp]+12)&0xFFU)<<8;\n"
                "    const auto rolling_mode=rolling_sound_mode(cpu,rolling_player);\n";
    }
    if (entry == 0x000B7350) {
        require_bytes(function, entry, "F30F1005347C3400", "Original camera array initializer differs");
        text += "    frame_reset_camera();\n";
    }
    if (entry == 0x000ADFC0) {
        require_bytes(function, entry, "81EC8C020000", "Original camera record initializer differs");
        text += "    frame_reset_camera(memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4));\n";
    }
    if (entry == 0x000ADE60) {
        require_bytes(function, entry, "8B442404", "Original camera shake reset differs");
        text += "    frame_reset_camera_shake(0x73F1A0U+memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4)*0x28CU);\n";
    }
    if (entry == 0x002A13B0) {
        text += "    qorn::trace_ui_draw(cpu,memory);\n";
        require_bytes(function, 0x002A13B7, "81ECA4000000", "Original menu local frame differs");
    }
    if (entry == 0x002A5D80) {
        require_bytes(function, 0x002B7860, "81ECF8020000", "Original Gift local frame differs");
    }
    if (entry == 0x002A5D50) {
        require_bytes(function, 0x002B71A5, "83EC50", "Original replay browser local frame differs");
    }
    for (const PresentationFunction& row : presentation_functions) {
        if (row.entry != entry) {
            continue;
        }
        if (row.prologue == 0) {
            std::string from_entry;
            for (auto it = function.instructions.lower_bound(entry); it != function.instructions.end(); ++it) {
                from_entry += instruction_hex(it->second);
                if (from_entry.size() >= std::string_view(row.entry_check).size()) {
                    break;
                }
            }
            if (!starts_with(from_entry, row.entry_check)) {
                throw std::runtime_error("Original presentation entry differs");
            }
            text += fmt::format("    if(qorn::frame_step.logic && qorn::frame_step.capture_presentation) "
                                "native_menu_layout(cpu,memory,0x{:08X}U,true);\n",
                                entry);
        }
        text += "    struct PresentationDeltaRestore { float previous=qorn::frame_step.delta; "
                "~PresentationDeltaRestore() { qorn::frame_step.delta=previous; } } presentation_delta_restore;\n";
        if (row.prologue == 0) {
            text += "    qorn::frame_step.delta=qorn::frame_step.interval;\n";
        }
    }
    if (entry == 0x00013180 || entry == 0x00012F30) {
        require_bytes(function, entry, "81EC8C000000", "Original goal query signature differs");
        text += fmt::format("    if(native_goal_query(cpu,memory,0x{:08X}U)) return;\n", entry);
    }
    if (entry == 0x00013C80) {
        text += "    native_sample_goals(cpu,memory);\n";
    }
    if (std::find(logic_step_functions.begin(), logic_step_functions.end(), entry) != logic_step_functions.end()) {
        text += skip_without_logic;
        if (entry == 0x0027C220) {
            text += "    struct RecordingSample { FloatingState& state; Memory& memory; std::array<std::uint32_t,24> "
                    "saved{}; bool active;\n        ~RecordingSample() { if(active) "
                    "frame_record_sample(state,memory,saved,true); }\n    } "
                    "recording{cpu.floating,memory,{},qorn::frame_step.phase>0 && "
                    "!(memory.load<std::uint8_t>(0x892114U)&0xA)};\n    if(recording.active) "
                    "frame_record_sample(cpu.floating,memory,recording.saved,false);\n";
        }
        text += full_step_scope;
        text += "    qorn::frame_step.delta=1;\n";
    }
    if (entry == 0x000A3530) {
        require_bytes(function, entry, "8B442404", "Original character controller dispatcher differs");
        text += "    const auto character=memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4);\n"
                "    const bool continuous=memory.load<std::uint8_t>(character+0x86)==3 && "
                "memory.load<std::uint8_t>(character+0x87)==3;\n"
                "    if(!qorn::frame_step.logic && !continuous) { "
                "cpu.eip=memory.load<std::uint32_t>(cpu.registers[qorn::esp]);cpu.registers[qorn::esp]+=4;return; }\n";
        text += full_step_scope;
        text += "    if(!continuous) qorn::frame_step.delta=1;\n";
    }
    if (entry == 0x000A8000) {
        require_bytes(function, entry, "F30F100558B63400", "Original WORLD initializer differs");
        text += "    frame_reset_world();\n";
    }
    if (entry == 0x000A7820) {
        require_bytes(function, entry, "F30F100558B63400", "Original individual WORLD initializer differs");
        text += "    frame_reset_world(cpu.registers[qorn::edx]);\n";
    }
    return text;
}

std::string site_locals(const RecoveredFunction& function)
{
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 5> locals{{
        {0x0008BCA7, "    bool frame_size_expired=false;\n"},
        {0x000A7F94, "    std::uint32_t frame_world_difference=0;\n"},
        {0x0001DD6D, "    int frame_dialog_direction=0;\n"},
        {0x00099319, "    std::uint32_t frame_pose_time=0;\n"},
        {0x00097D46, "    bool frame_clip_advanced=false;\n    std::uint32_t frame_clip_bounds=0;\n    float "
                     "frame_clip_before=0,frame_clip_increment=0;\n"},
    }};
    std::string text;
    for (const auto& [address, line] : locals) {
        if (function.find(address) != nullptr) {
            text += line;
        }
    }
    return text;
}

std::string wrapper_definitions(const RecoveredFunction& function, std::string& timing_entry)
{
    const std::uint32_t entry = function.entry;
    const std::string name = body_name(entry);
    std::string call;
    switch (entry) {
    case 0x00098B50:
        return "void guest_00098B50(Cpu& cpu,Memory& memory) { guest_00098B50_sampled(cpu,memory,nullptr); }\n";
    case 0x0004E900:
    case 0x0004F210:
        call = fmt::format("    frame_item_draw(cpu,memory,{}_source,guest_{:08X},{});\n", fmt::format("guest_{:08X}", entry),
                           entry == 0x0004E900 ? 0x0004E7F0U : 0x0004F050U, entry == 0x0004F210 ? "true" : "false");
        break;
    case 0x0006BB60:
        call = "    frame_text_box_update(cpu,memory,guest_0006BB60_source);\n";
        break;
    case 0x0006B520:
        call = "    frame_text_box_draw(cpu,memory,guest_0006B520_source);\n";
        break;
    case 0x000AE130:
        call = "    frame_camera_shake_update(cpu,memory,guest_000AE130_source);\n";
        break;
    case 0x000B00D0:
    case 0x000B3BA0:
        if (entry == 0x000B00D0) {
            require_bytes(function, entry, "A014218900", "Original goal camera entry differs");
        }
        call = "    frame_camera_update(cpu,memory," + name + "," + (entry == 0x000B00D0 ? "true" : "false") + ");\n";
        break;
    case 0x000B74C0:
    case 0x00264DF0:
        if (!instruction_is(function, entry, entry == 0x000B74C0 ? "83EC24" : "6A03")) {
            throw std::runtime_error("Original ranking camera entry differs");
        }
        call = fmt::format("    {}(cpu,memory,{});\n",
                           entry == 0x000B74C0 ? "frame_ranking_camera_view" : "frame_ranking_camera_step", name);
        break;
    default:
        return {};
    }
    timing_entry = call;
    return fmt::format("void guest_{:08X}(Cpu& cpu,Memory& memory) {{\n", entry) + call + "}\n";
}

} // namespace qorn::emitter
