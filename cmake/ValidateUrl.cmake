# Fails the configure step when a URL setting is not a plain https URL with a host.
function(meterline_require_https_url var)
  set(value "${${var}}")
  if(NOT value MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?/?$")
    message(FATAL_ERROR
      "${var} is \"${value}\", which is not a valid https URL. "
      "Give a value of the form https://host or https://host:port, with no path, query or credentials.")
  endif()
  string(REGEX REPLACE "/$" "" value "${value}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()
