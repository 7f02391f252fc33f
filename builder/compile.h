// The ActionScript compiler as the movie builder reaches it.
#pragma once

#include <memory>

#include "builder/movie.h"

namespace quorral {

// A compile context for the movie: frame actions, clip and button handlers.
std::unique_ptr<TBaseCompileContext> MakeBuilderCompileContext(TFlashMovie& movie);

}  // namespace quorral
