#pragma once
// Synthetic cabinet archives for the tests of the setup's payload: one folder of stored
// (uncompressed) data blocks and its members, each as the test spells it.
//
// Malformed cabinets: a member's declared size may differ from its bytes, the header can say
// that the cabinet belongs to a set, and the built bytes can be cut or patched afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorn::test {

struct PlannedCabinetMember {
    std::string name; // stored as given ("\" or "/" between folders)
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> declared_size; // written instead of bytes.size()
};

struct CabinetBuilder {
    std::vector<PlannedCabinetMember> members;
    // The header's flags that name a previous and a next cabinet of a set.
    bool previous_cabinet = false;
    bool next_cabinet = false;

    CabinetBuilder& add(std::string name, std::vector<std::uint8_t> bytes)
    {
        members.push_back({std::move(name), std::move(bytes), std::nullopt});
        return *this;
    }
    std::vector<std::uint8_t> build() const;
};

} // namespace qorn::test
