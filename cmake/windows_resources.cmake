# Every Windows executable carries a version resource (what Properties >
# Details shows: version, product, description, copyright), an embedded
# application manifest and our icon, all from one template.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# The icon, drawn from the SVG we keep by librsvg's rsvg-convert at each
# size that Windows shows (16 and 32 in title bars and lists, 48 in
# Explorer, 256 for its large icons), and packed into one .ico by
# icoutils' icotool. Each image is kept as PNG, as Windows reads it since
# Vista: a third of the size of bitmaps. Neither tool writes a time or a
# path, so the same SVG gives the same bytes. The programs, the setup and
# its uninstaller carry it; without the tools, the programs go without.
find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
set(icon_source ${CMAKE_CURRENT_LIST_DIR}/windows/${PROJECT_NAME}.svg)
if(RSVG_CONVERT AND ICOTOOL)
  set(CONSOLE_BASICS_ICON ${PROJECT_BINARY_DIR}/${PROJECT_NAME}.ico)
  set(icon_images)
  set(icon_commands)
  foreach(size IN ITEMS 16 32 48 256)
    set(image ${PROJECT_BINARY_DIR}/icon/${size}.png)
    list(APPEND icon_images --raw=${image})
    list(APPEND icon_commands COMMAND ${RSVG_CONVERT} --width=${size} --height=${size}
      --output=${image} ${icon_source})
  endforeach()
  add_custom_command(OUTPUT ${CONSOLE_BASICS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icon
    ${icon_commands}
    COMMAND ${ICOTOOL} --create --output=${CONSOLE_BASICS_ICON} ${icon_images}
    DEPENDS ${icon_source}
    COMMENT "Drawing ${PROJECT_NAME}.ico"
    VERBATIM)
  add_custom_target(icon ALL DEPENDS ${CONSOLE_BASICS_ICON})
  set(icon_resource "1 ICON \"${CONSOLE_BASICS_ICON}\"")
elseif(CONSOLE_BASICS_SETUP)
  message(FATAL_ERROR "The setup's icon is drawn with rsvg-convert and icotool (Debian "
    "packages librsvg2-bin and icoutils), or configure with -DCONSOLE_BASICS_SETUP=OFF.")
else()
  set(CONSOLE_BASICS_ICON "")
  set(icon_resource "")
  message(STATUS "The programs go without their icon: it is drawn with rsvg-convert and "
    "icotool (Debian packages librsvg2-bin and icoutils).")
endif()

file(STRINGS LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(manifest ${CMAKE_CURRENT_LIST_DIR}/windows/application.manifest)

foreach(program IN LISTS programs)
  # What the program does: the NAME line of its man page, capitalised.
  file(STRINGS ${program}/${program}.1.in summary
    REGEX "^${program} \\\\- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^${program} \\\\- " "" summary "${summary}")
  string(SUBSTRING "${summary}" 0 1 first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  set(description "${first}${rest}")

  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/resources.rc.in ${resources} @ONLY)
  target_sources(${program} PRIVATE ${resources})
  # The resource compiler reads the manifest and the icon; nothing tells
  # the build so.
  set_source_files_properties(${resources} PROPERTIES
    OBJECT_DEPENDS "${manifest};${CONSOLE_BASICS_ICON}")
  if(MSVC)
    # The manifest is in the resources already; a second one from the
    # linker would collide with it.
    target_link_options(${program} PRIVATE /MANIFEST:NO)
  endif()
endforeach()
