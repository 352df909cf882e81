# The sources of every library the programs are made of, listed once for
# every build that compiles them: the main build, the fuzzers (fuzz/) and,
# through the libraries, the tests and the benchmarks. Paths are relative to
# the top of the tree; a new source file is added here and nowhere else.
#
# The includes go one way: the drivers (the sndlift command, sndlift-cat) use
# the engine and the platform layer; the engine uses only the platform's file
# sources (src/platform/file_source.h), which belong to its library. Each
# program includes its own headers by bare names from its folder; the engine
# exports include/ only.

# Host services behind src/platform/platform.h: the parts every host shares,
# then one host's own (Win32 when building for Windows, POSIX elsewhere).
set(SNDLIFT_PLATFORM_SOURCES
  src/platform/options.cpp
  src/platform/dos_dirname.cpp
  src/platform/expand_args.cpp
  src/platform/swab.cpp
  src/platform/copy_all.cpp
  src/platform/directory_trail.cpp
  src/platform/standard_output.cpp
  src/platform/temporary_names.cpp
  src/platform/file_ids.cpp
  src/platform/error_text.cpp
  src/platform/tree_walk.cpp
  src/platform/pending_output.cpp
)
if(WIN32)
  list(APPEND SNDLIFT_PLATFORM_SOURCES
    src/platform/win32_text.cpp
    src/platform/win32_host.cpp
    src/platform/win32_paths.cpp
    src/platform/win32_tree_walk.cpp
    src/platform/win32_file_access.cpp
    src/platform/win32_pipeline_io.cpp
    src/platform/win32_block_io.cpp
  )
  set(SNDLIFT_FILE_SOURCE src/platform/file_source.cpp src/platform/win32_file_source.cpp)
else()
  list(APPEND SNDLIFT_PLATFORM_SOURCES
    src/platform/posix_host.cpp
    src/platform/posix_paths.cpp
    src/platform/posix_tree_walk.cpp
    src/platform/posix_file_access.cpp
    src/platform/posix_pipeline_io.cpp
    src/platform/posix_block_io.cpp
  )
  set(SNDLIFT_FILE_SOURCE src/platform/file_source.cpp src/platform/posix_file_source.cpp)
endif()

# The reentrant engine behind include/sndlift/.
set(SNDLIFT_ENGINE_SOURCES
  src/engine/text.cpp
  src/engine/shard.cpp
  src/engine/format_line.cpp
  src/engine/sphere_header.cpp
  src/engine/wav_header.cpp
  src/engine/byte_stream.cpp
  src/engine/reader.cpp
  src/engine/output.cpp
  src/engine/kernels.cpp
  src/engine/stored_samples.cpp
  src/engine/shorten_samples.cpp
  src/engine/shorten/bit_reader.cpp
  src/engine/shorten/decoder.cpp
  src/engine/ulaw_tables/ulaw_tables.cpp
  ${SNDLIFT_FILE_SOURCE}
)

# The sndlift command, all but its main.
set(SNDLIFT_CLI_SOURCES
  src/sndlift/wintel_funcs/run_cli.cpp
  src/sndlift/wintel_funcs/argv_walk.cpp
  src/sndlift/wintel_funcs/cli_recurser.cpp
  src/sndlift/file_headers/sphere_header.cpp
  src/sndlift/file_headers/riff_header.cpp
  src/sndlift/run.cpp
  src/sndlift/long_options.cpp
  src/sndlift/output_dir.cpp
  src/sndlift/run_tally.cpp
  src/sndlift/run_report.cpp
  src/sndlift/progress.cpp
  src/sndlift/copy_file.cpp
  src/sndlift/convert_file.cpp
  src/sndlift/deferred_commit.cpp
  src/sndlift/file_pool.cpp
  src/sndlift/file_task.cpp
  src/sndlift/background_writer.cpp
  src/sndlift/handover.cpp
  src/sndlift/shorten_x/shorten_xtract.cpp
  src/sndlift/shorten_x/sample_writer.cpp
)
set(SNDLIFT_CLI_MAIN src/sndlift/main.cpp)

# sndlift-cat, all but its main and its FLAC writer (src/cat/flac_writer.cpp
# over libFLAC, or src/cat/flac_absent.cpp in a build without libFLAC).
set(SNDLIFT_CAT_SOURCES
  src/cat/cat_io.cpp
  src/cat/report.cpp
  src/cat/convert.cpp
  src/cat/info.cpp
  src/cat/cat_options.cpp
  src/cat/range.cpp
  src/cat/md5.cpp
)
