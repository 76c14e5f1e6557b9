#include "dorvel/main/start_up.h"

namespace dorvel {

RootPages applicationPages() { return RootPages{}; }

}  // namespace dorvel
