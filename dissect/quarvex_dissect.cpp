// quarvex-dissect: the dissection server that the window program starts beside itself
// (engine/capture/dissection_server.h). Not to be started by hand.
#include "engine/capture/dissection_server.h"

int main(int argc, char** argv) { return run_dissection_server(argc, argv, nullptr); }
