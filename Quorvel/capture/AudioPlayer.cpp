#include "Quorvel/capture/AudioPlayer.hpp"

// The interface has no code of its own; this file gives its signals their meta-object code.
