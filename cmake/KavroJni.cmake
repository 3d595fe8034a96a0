# JNI headers. Only the headers are needed to build the bindings: the functions of
# the JNI environment are reached through its function table at run time.
set(_kavro_jdk_hints "$ENV{JAVA_HOME}" /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/default-java)
file(GLOB _kavro_jdks LIST_DIRECTORIES true /usr/lib/jvm/*)
list(APPEND _kavro_jdk_hints ${_kavro_jdks})
find_path(KAVRO_JNI_INCLUDE jni.h
  PATHS ${_kavro_jdk_hints} PATH_SUFFIXES include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(KAVRO_JNI_MD_INCLUDE jni_md.h
  PATHS ${_kavro_jdk_hints} PATH_SUFFIXES include/linux NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KAVRO_JNI_INCLUDE OR NOT KAVRO_JNI_MD_INCLUDE)
  message(FATAL_ERROR "jni.h not found: install openjdk-17-jdk-headless or set JAVA_HOME")
endif()
add_library(kavro_jni_headers INTERFACE)
target_include_directories(kavro_jni_headers SYSTEM INTERFACE ${KAVRO_JNI_INCLUDE} ${KAVRO_JNI_MD_INCLUDE})

if(NOT CMAKE_CROSSCOMPILING)
  find_package(Java 17 COMPONENTS Runtime Development)
endif()
