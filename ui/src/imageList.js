// The image list's actions: add through the open dialog, clear, select and swap by clicks,
// move by the arrows, remove one. Each change is computed from the list current when it applies.
import { openDialog } from './bridge.js';
import { appendImages } from './rules.js';

const IMAGE_DIALOG = () => ({
  multiple: true,
  filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp'] }],
});

export function imageListActions({ imagePaths, selectedImage, setImagePaths, setSelectedImage }) {
  async function addImages() {
    let answer;
    try {
      answer = await openDialog(IMAGE_DIALOG());
    } catch {
      return;
    }
    if (answer === null || answer === undefined) return;
    const added = Array.isArray(answer) ? answer : [answer];
    setImagePaths((list) => appendImages(list, added));
  }

  function clearImages() {
    setImagePaths([]);
    setSelectedImage(null);
  }

  function clickImage(i) {
    if (selectedImage === null) {
      setSelectedImage(i);
      return;
    }
    if (selectedImage !== i) {
      const from = selectedImage;
      setImagePaths((list) => {
        if (from >= list.length || i >= list.length) return list;
        const next = [...list];
        [next[from], next[i]] = [next[i], next[from]];
        return next;
      });
    }
    setSelectedImage(null);
  }

  function moveImage(i, j) {
    if (j < 0 || j >= imagePaths.length) return;
    setImagePaths((list) => {
      const next = [...list];
      [next[i], next[j]] = [next[j], next[i]];
      return next;
    });
    setSelectedImage(j);
  }

  function removeImage(i) {
    setImagePaths((list) => list.filter((_, k) => k !== i));
    setSelectedImage(null);
  }

  return { addImages, clearImages, clickImage, moveImage, removeImage };
}
