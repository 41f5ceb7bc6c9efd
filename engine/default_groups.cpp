#include "engine/project.h"

// Default MAC and IP group trees of a new project: none yet (the trees built from the machine's own
// addresses replace this).
void build_default_groups(PtrList* mac_groups, PtrList* ip_groups) {}
