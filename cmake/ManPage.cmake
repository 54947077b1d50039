# Writes the manual page vellora-downloader(1), gzip-compressed, from the program's own --help, so that
# the two never disagree. Run as a script after the program is linked:
#   cmake -DPROGRAM=<executable> -DWORK_DIR=<empty folder> -DOUTPUT=<.../vellora-downloader.1.gz>
#         -DVERSION=<version text> -DDATE=<YYYY-MM-DD> -P ManPage.cmake
foreach(_required PROGRAM WORK_DIR OUTPUT VERSION DATE)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "ManPage.cmake needs -D${_required}=...")
  endif()
endforeach()

# Run in a folder of its own: the help names AzCopy's place under the working directory, which is
# written relative ("data/azcopy") in the page.
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${PROGRAM}" --help WORKING_DIRECTORY "${WORK_DIR}"
                OUTPUT_VARIABLE _help RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${_status})")
endif()
file(REAL_PATH "${WORK_DIR}" _work)
string(REPLACE "${_work}/" "" _help "${_help}")
string(REPLACE "${WORK_DIR}/" "" _help "${_help}")

# roff: backslashes and hyphens escaped, a leading "." or "'" kept literal.
string(REPLACE "\\" "\\e" _help "${_help}")
string(REPLACE "-" "\\-" _help "${_help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" _help "${_help}")

# The usage lines open the help; the rest describes the command line.
string(FIND "${_help}" "\n\n" _end_of_usage)
string(SUBSTRING "${_help}" 0 ${_end_of_usage} _usage)
string(REGEX REPLACE "(^|\n)(Usage: |       )" "\\1" _usage "${_usage}")
math(EXPR _rest_start "${_end_of_usage} + 2")
string(SUBSTRING "${_help}" ${_rest_start} -1 _rest)
string(REGEX REPLACE "\n+$" "" _rest "${_rest}")

set(_page ".TH VELLORA\\-DOWNLOADER 1 \"${DATE}\" \"Vellora Downloader ${VERSION}\" \"User Commands\"
.SH NAME
vellora\\-downloader \\- download data sets from the Vellora facility's storage
.SH SYNOPSIS
.nf
${_usage}
.fi
.SH DESCRIPTION
Started without arguments, the program opens its window, in which a download code is pasted or the
user signs in with the organisation's account and picks a file or folder.
With a command it downloads without a window or display:
.PP
.nf
${_rest}
.fi
")
string(REGEX REPLACE "\\.[gG][zZ]$" "" _plain "${OUTPUT}")
file(WRITE "${_plain}" "${_page}")
execute_process(COMMAND gzip -9nf "${_plain}" RESULT_VARIABLE _zipped)
if(NOT _zipped EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${_plain}")
endif()
