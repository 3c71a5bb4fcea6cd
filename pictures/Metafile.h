#pragma once
// Windows metafiles are played by libwmf, whose drawing of a hostile file can run for minutes or
// crash. Playing happens in a helper program started afresh for each file (a hidden
// "velmora-tool play-metafile" subcommand): the decoder hands it the file's bytes, reads the
// picture back from a pipe and kills it when it takes too long. A fork of the threaded program
// would inherit locks that other threads held at that moment; a fresh program inherits none.

#include "Picture.h"

#include <QString>
#include <cstddef>
#include <cstdint>

namespace velmora {

// Seconds libwmf may spend playing one metafile. The helper as a whole gets a little more for
// starting up before it is killed.
constexpr int MetafilePlaySeconds = 3;

// The helper program. By default "velmora-tool" in the folder of the running program (links
// resolved), where it is built and installed; programs that live elsewhere (tests) set it.
void SetMetafileHelper(const QString& program);
QString MetafileHelper();

// Plays a metafile in this process onto a white canvas of its own size, within the picture
// memory limit and (between records) the play time. For the helper itself, and for fuzzing,
// which runs one input at a time on one thread; everything else decodes through the helper.
bool PlayMetafile(const uint8_t* data, size_t size, RowReceiver& out, PictureInfo& info);

// The helper's work: reads a metafile from the descriptor in (at most PictureMemoryLimit()
// bytes), plays it and writes the picture to out for the decoder. Returns the exit code.
int ServeMetafile(int in, int out);

}  // namespace velmora
