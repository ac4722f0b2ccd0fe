# The page is built with the tools that `bash scripts/setup` installs into
# web/node_modules; without them the build would stop much later on a bare
# "vite: not found", so configuring stops at once and says what to run.
function(qw_require_page_tools web_dir)
  if(NOT EXISTS "${web_dir}/node_modules/.bin/vite")
    message(FATAL_ERROR
      "The page's build tools are missing (${web_dir}/node_modules/.bin/vite). "
      "Run `bash scripts/setup` first: it installs them, and every package the build needs.")
  endif()
endfunction()
