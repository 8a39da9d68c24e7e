// A supervisor's word on which image the production line may flash: --approve
// FOLDER and --revoke SHA256 on the production line's database (--journal
// URI). No window, no port.
#pragma once

#include "CommandLine.h"

// Adds the approving or revoking row and says what was recorded; the exit status.
int RunApproval(const TUploadOptions &options);
