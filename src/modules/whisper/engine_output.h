#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// The engine's standard output as one line: malformed UTF-8 replaced by U+FFFD, trimmed,
// line breaks turned into spaces, and timestamp tags ("[00:00:01.000 --> 00:00:04.000]")
// with the white space after them removed.
std::string parse_engine_output(std::string_view output);

// The text's letters and digits (Unicode Alphabetic and numeric), each in lower case;
// everything else dropped. Tells an engine that merely repeated its prompt.
std::string prompt_repeat_key(std::string_view text);

inline constexpr char const* ENGINE_START_FAILED
    = "Unable to start speech engine. Please verify system permissions.";
inline constexpr char const* MODEL_UNAVAILABLE
    = "Model file unavailable. Please download the voice model in Settings.";
inline constexpr char const* GPU_MEMORY_FULL = "GPU memory full. Switched to CPU engine.";
inline constexpr char const* TRANSCRIPTION_FAILED
    = "Transcription could not be completed. Please try speaking again.";

// The user message for an engine that exited with a failure, chosen from its standard error.
// The model counts as unavailable only where the engine says it could not load it.
std::string_view engine_failure_message(std::string_view error_output);

// Whether the engine took a model damaged early in its file for an empty one. It then runs
// on, to crash or to end with no text, so its end says nothing about the cause.
bool engine_loaded_empty_model(std::string_view error_output);

// Bytes as text, malformed UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace velmorin
