// The console tool as the command-line tests build it a second time: the same tool library
// and entry, with the inspection fixture (support/inspection_fixture.h) as the supported
// release, so that the tests can run the real program past its refusal of other executables.
#include "knowledge/target_knowledge.h"
#include "support/inspection_fixture.h"

namespace qorn {

const TargetKnowledge& builtin_target_knowledge()
{
    static const TargetKnowledge knowledge = test::inspection_fixture_knowledge();
    return knowledge;
}

} // namespace qorn
