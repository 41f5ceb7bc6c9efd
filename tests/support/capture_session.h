// The end of a capture session that a test or probe ran through its own service thread.
#pragma once

class CServiceThread;
struct ProjectInfo;

namespace testsupport {

// Ends and frees the service thread (after its capture was stopped), forgets and frees the project, and
// frees the packet ring.
void end_capture_session(CServiceThread* service, ProjectInfo* project);

}  // namespace testsupport
