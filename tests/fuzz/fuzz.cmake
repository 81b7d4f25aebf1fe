# Fuzz targets are added here.
