// The object this file makes is not used: its target only carries one kind
// of precompiled header for the targets that reuse it
// (cmake/PrecompiledHeaders.cmake).
