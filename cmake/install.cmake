# Installation and packaging: the three programs and their manual pages,
# laid out by GNUInstallDirs (bin/, share/man/man1/, share/doc/quorvel/), and
# a Debian package built from the same install rules by `cpack -G DEB`.
# Included from the top-level CMakeLists.txt after the programs are defined;
# a program whose source is not there yet is simply left out.

include(GNUInstallDirs)

foreach(tool varpin fragpull dimcase)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${PROJECT_SOURCE_DIR}/man/${tool}.1)
      install(FILES ${PROJECT_SOURCE_DIR}/man/${tool}.1
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()

foreach(doc README.md docs/pipeline.md docs/install.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()
# The worked pipeline, runnable from the installed copy:
#   bash /usr/share/doc/quorvel/examples/pipeline/run.sh /usr/bin
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/pipeline
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)

# ---- Debian package ---------------------------------------------------------

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "streaming tools for spliced alignments, footprint variants and FASTA")
set(CPACK_PACKAGE_DESCRIPTION
    "varpin places variants called on read footprints on their chromosomes and writes a per-site allele table; fragpull cuts spliced regions out of a FASTA file; dimcase soft-masks low-quality VCF sites in a FASTA file. Plain and gzip/bgzip-compressed inputs are read alike.")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <quorvel@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the linked libraries when dpkg-shlibdeps is at hand
# (dpkg-dev); otherwise the libraries the programs link, named outright.
find_program(QUORVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORVEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, zlib1g, libhts3 (>= 1.16), libdeflate0")
  if(QUORVEL_USES_ISAL)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libisal2")
  endif()
endif()
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB TGZ)
endif()
include(CPack)
