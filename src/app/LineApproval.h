// A supervisor's word on which image the line may flash: --approve FOLDER and
// --revoke SHA256 on the line's database (--journal URI). No window, no port.
#pragma once

#include "CommandLine.h"

// Adds the approving or revoking row and says what was recorded; the exit status.
int RunApproval(const TUploadOptions &options);
