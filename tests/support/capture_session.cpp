/*
 * Stops and joins the service thread before deleting it, clears g_project before freeing the
 * project, then frees the packet ring.
 */
#include "tests/support/capture_session.h"

#include "engine/capture/intake.h"
#include "engine/capture/service_thread.h"
#include "engine/project/project.h"

namespace testsupport {

void end_capture_session(CServiceThread* service, ProjectInfo* project) {
  service->Shutdown();
  service->Join();
  delete service;
  g_project = nullptr;
  delete project;
  free_packet_ring();
}

}  // namespace testsupport
