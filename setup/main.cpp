// The setup program: its entry with the payload, the payload manifest and
// the icon that the build links into the program.
#include <cstdint>

#include "host/interrupts.h"
#include "knowledge/target_knowledge.h"
#include "setup_main.h"

extern "C" {
extern const std::uint8_t qorn_setup_cabinet[];
extern const std::uint8_t qorn_setup_cabinet_end[];
extern const std::uint8_t qorn_setup_manifest[];
extern const std::uint8_t qorn_setup_manifest_end[];
extern const std::uint8_t qorn_setup_icon[];
extern const std::uint8_t qorn_setup_icon_end[];
}

int main(int argc, char** argv)
{
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::quit_event);
    const qorn::setup::SetupResources resources{
        {qorn_setup_cabinet, qorn_setup_cabinet_end},
        {qorn_setup_manifest, qorn_setup_manifest_end},
        {qorn_setup_icon, qorn_setup_icon_end},
    };
    return qorn::setup::setup_main(argc, argv, resources, qorn::builtin_target_knowledge());
}
