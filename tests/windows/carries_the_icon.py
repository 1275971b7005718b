"""Reads back the icon that Windows shows for an executable: the images of
its first icon group, which Explorer, the task bar and Settings > Apps
take, must be those of the .ico file, byte for byte.

usage: carries_the_icon.py <file.ico> <exe>...
"""

import os
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import fail  # noqa: E402

RT_ICON, RT_GROUP_ICON = 3, 14


def icon_file_images(path):
    with open(path, "rb") as icon:
        data = icon.read()
    images = []
    for entry in range(int.from_bytes(data[4:6], "little")):
        at = 6 + 16 * entry
        size = int.from_bytes(data[at + 8:at + 12], "little")
        offset = int.from_bytes(data[at + 12:at + 16], "little")
        images.append(data[offset:offset + size])
    return sorted(images)


def resource_data(pe, entry):
    data = entry.directory.entries[0].data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def shown_images(pe):
    """The images of the first icon group, or None if it has none."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    kinds = {kind.id: kind for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    if RT_GROUP_ICON not in kinds or RT_ICON not in kinds:
        return None
    group = resource_data(pe, kinds[RT_GROUP_ICON].directory.entries[0])
    icons = {entry.id: entry for entry in kinds[RT_ICON].directory.entries}
    images = []
    for entry in range(int.from_bytes(group[4:6], "little")):
        image_id = int.from_bytes(group[6 + 14 * entry + 12:6 + 14 * entry + 14], "little")
        if image_id not in icons:
            return [f"image {image_id}, which is not there"]
        images.append(resource_data(pe, icons[image_id]))
    return sorted(images)


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    expected = icon_file_images(sys.argv[1])
    failures = []
    for exe in sys.argv[2:]:
        images = shown_images(pefile.PE(exe))
        if images is None:
            failures.append(f"{exe}: carries no icon")
        elif images != expected:
            failures.append(f"{exe}: its icon's {len(images)} images are not the "
                            f"{len(expected)} of {sys.argv[1]}: sizes "
                            f"{[len(image) for image in images]}, not "
                            f"{[len(image) for image in expected]}")
    if failures:
        fail("\n".join(failures))


if __name__ == "__main__":
    main()
