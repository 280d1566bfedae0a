// Windows: no process is ever forked (see fork_child.h).
#include "../fork_child.h"

namespace zorbelt::platform {

void WhenForked(void (*)()) {}

}  // namespace zorbelt::platform
