// PlayQuench: keeps AutoPlay quiet while it runs, without a window; ended by SIGTERM, SIGINT
// or SIGHUP.
#include "autoplay/PlayQuench.h"

int main(int argc, char** argv) { return lp::autoplay::playQuenchMain(argc, argv); }
