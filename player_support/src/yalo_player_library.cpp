// The shared library yalo_player: everything comes from yalo_player_objects; the
// export list says what it shows.
#include "yalo_log.h"
