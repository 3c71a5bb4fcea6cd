# The one way placeholder buttons insert their tokens, shared with the step-5 greeting editor.
target_sources(velmora_mailui PRIVATE PlaceholderPaste.cpp PlaceholderPaste.h)
