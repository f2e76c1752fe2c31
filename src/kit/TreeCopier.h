#pragma once

#include "kit/FileSystem.h"
#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"

#include <memory>
#include <stop_token>

// Performs one transfer job between the local disk and one remote file system:
// a file, or a folder with everything below it, and for a move the deletion of
// what was copied. Stateless: what carries from one run of a job to the next
// lives in its TransferProgress, so a resumed job skips finished files and
// continues its own partial copies.
namespace TreeCopier {

// Blocking; runs inside a queue runner on the worker pool. Throws the first
// error met, or CancellationError once stopped. A folder job keeps up to
// `inFlight` files moving at once.
void run(const TransferJob& job, const std::shared_ptr<RemoteFileSystem>& remote, TransferProgress& progress,
    std::stop_token stop = {}, int inFlight = 1);

}
