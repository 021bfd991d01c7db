// The images section of the upload panel: heading with the count, add and clear buttons, and
// the drop zone with one thumbnail per image.
import { localFileUrl } from '../bridge.js';
import { LABEL_STYLE } from '../looks.js';
import { MAX_IMAGES, displayName } from '../rules.js';
import { TEXT, imageAlt, imagesHeading } from '../texts.js';

const ARROW_STYLE =
  'w-5 h-5 rounded-full bg-black/50 text-white text-[10px] flex items-center justify-center opacity-0 group-hover:opacity-100 transition-opacity duration-150';

function thumbnail(path, i, { imagePaths, selectedImage, onClickImage, onMoveImage, onRemoveImage }) {
  return (
    <div
      key={`${i}:${path}`}
      data-testid="thumb"
      className={`group relative w-20 h-20 shrink-0 rounded-lg border-2 overflow-hidden cursor-pointer transition-all duration-150 ${
        selectedImage === i
          ? 'border-blue-500 shadow-lg shadow-blue-500/20 scale-105'
          : 'border-slate-200 hover:border-slate-300'
      }`}
      onClick={() => onClickImage(i)}
    >
      <img src={localFileUrl(path)} alt={imageAlt(i + 1)} className="w-full h-full object-cover" />
      <span className="absolute top-1 left-1 w-5 h-5 rounded-full bg-blue-600 text-white text-[9px] font-bold flex items-center justify-center shadow-sm">
        {i + 1}
      </span>
      <button
        type="button"
        className="absolute top-1 right-1 w-5 h-5 rounded-full bg-red-500 text-white text-[9px] flex items-center justify-center opacity-0 group-hover:opacity-100 transition-opacity duration-150"
        onClick={(e) => {
          e.stopPropagation();
          onRemoveImage(i);
        }}
      >
        x
      </button>
      {i > 0 && (
        <button
          type="button"
          className={`absolute left-0.5 top-1/2 -translate-y-1/2 ${ARROW_STYLE}`}
          onClick={(e) => {
            e.stopPropagation();
            onMoveImage(i, i - 1);
          }}
        >
          {'<'}
        </button>
      )}
      {i < imagePaths.length - 1 && (
        <button
          type="button"
          className={`absolute right-0.5 top-1/2 -translate-y-1/2 ${ARROW_STYLE}`}
          onClick={(e) => {
            e.stopPropagation();
            onMoveImage(i, i + 1);
          }}
        >
          {'>'}
        </button>
      )}
      <span className="absolute bottom-0 inset-x-0 bg-black/60 text-white text-[8px] px-1 truncate">
        {displayName(path)}
      </span>
    </div>
  );
}

export function renderImagesSection(props) {
  const { imagePaths, dragOver, onAddImages, onClearImages } = props;
  return (
    <div>
      <div className="flex items-center justify-between mb-2">
        <span className={LABEL_STYLE}>{imagesHeading(imagePaths.length)}</span>
        <div className="flex gap-1.5">
          <button
            type="button"
            className="px-2.5 py-1 whitespace-nowrap bg-slate-100 hover:bg-slate-200 text-[11px] font-medium text-slate-600 rounded-md transition-all disabled:opacity-50"
            disabled={imagePaths.length >= MAX_IMAGES}
            onClick={onAddImages}
          >
            {TEXT.addImages}
          </button>
          {imagePaths.length > 0 && (
            <button
              type="button"
              className="px-2.5 py-1 whitespace-nowrap bg-red-50 hover:bg-red-100 text-[11px] font-medium text-red-500 rounded-md transition-all"
              onClick={onClearImages}
            >
              {TEXT.clear}
            </button>
          )}
        </div>
      </div>
      <div
        data-testid="drop-zone"
        className={`border-2 border-dashed rounded-xl p-3 min-h-[80px] flex flex-wrap gap-2 transition-all duration-150 ${
          dragOver ? 'border-blue-400 bg-blue-50/50' : 'border-slate-200 bg-slate-50/50'
        }`}
      >
        {imagePaths.length === 0 ? (
          <p className="w-full text-center text-xs text-slate-400 py-5">{TEXT.dropImages}</p>
        ) : (
          imagePaths.map((path, i) => thumbnail(path, i, props))
        )}
      </div>
    </div>
  );
}
