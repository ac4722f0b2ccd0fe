// Program entry. The desktop shell is wired in here as it is built.
#include "state/launcher_log.hpp"

int main() { return 0; }
