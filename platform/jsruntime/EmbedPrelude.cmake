# Writes ${OUTPUT}: a C++ source whose preludeSource() returns the text of ${INPUT}.
file(READ "${INPUT}" text)
string(FIND "${text}" ")corvana_prelude\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from Prelude.js by EmbedPrelude.cmake; do not edit.\n"
  "#include \"platform/jsruntime/Prelude.h\"\n\n"
  "namespace platform::jsruntime {\n\n"
  "std::string_view preludeSource() {\n"
  "  static constexpr char kSource[] = R\"corvana_prelude(${text})corvana_prelude\";\n"
  "  return {kSource, sizeof kSource - 1};\n"
  "}\n\n"
  "}  // namespace platform::jsruntime\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
