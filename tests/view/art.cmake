# Tile sheet slicing and masks, generated ground art, map drawing.
fnr_add_test(art_tests
  SOURCES TileAtlasTest.cpp TileArtTest.cpp MapDrawTest.cpp
  LIBS fnr_view)
# The sheet shipped in the repository, checked against the shapes the simulation needs.
target_compile_definitions(art_tests PRIVATE FNR_TILE_SHEET="${CMAKE_SOURCE_DIR}/data/tiles.png")
