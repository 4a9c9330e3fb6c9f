# Generated test data shared by several test and benchmark areas.

# The graph runner's case generator (NumPy references, the keyword-model-shaped
# graph) for tests and benchmarks: writes every case into <dir> (among them
# cases.txt and keyword_model.pb) under the custom target <target>.
set(CANTORIX_TF_GRAPH_GENERATOR ${PROJECT_SOURCE_DIR}/tests/tf-graph-runner/make_graphs.py)
function(cantorix_generate_tf_graphs target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMMENT" "")
  set(_pb2 ${CMAKE_CURRENT_BINARY_DIR}/pb2)
  add_custom_command(
    OUTPUT ${dir}/cases.txt ${dir}/keyword_model.pb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pb2} ${dir}
    COMMAND ${CANTORIX_PROTOC} --proto_path=${PROJECT_SOURCE_DIR}/stand-ins/tf-graph-runner/proto
            --python_out=${_pb2} ${CANTORIX_TF_GRAPH_PROTO}
    COMMAND ${CANTORIX_PYTHON} ${CANTORIX_TF_GRAPH_GENERATOR} ${_pb2} ${dir}
    DEPENDS ${CANTORIX_TF_GRAPH_GENERATOR} ${CANTORIX_TF_GRAPH_PROTO}
            ${PROJECT_SOURCE_DIR}/tools/mfcc-golden/golden/default_tones_one_second.txt
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${dir}/cases.txt ${dir}/keyword_model.pb)
endfunction()

# The espeak-ng speech corpus of tools/speech-corpus (enrolment renditions, a
# stream of positive renditions, impostors and <seconds> of ordinary speech),
# spoken into <dir> (stream.wav, stream.tsv, ...) under the custom target
# <target>. Each area picks the length its measurements need.
set(CANTORIX_SPEECH_CORPUS_MAKER ${PROJECT_SOURCE_DIR}/tools/speech-corpus/make_speech_corpus.py)
function(cantorix_speak_corpus target dir seconds)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "COMMENT" "")
  add_custom_command(OUTPUT ${dir}/stream.wav ${dir}/stream.tsv
    COMMAND ${CANTORIX_PYTHON} ${CANTORIX_SPEECH_CORPUS_MAKER} ${dir} --speech-seconds ${seconds}
    DEPENDS ${CANTORIX_SPEECH_CORPUS_MAKER}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${dir}/stream.wav ${dir}/stream.tsv)
endfunction()
