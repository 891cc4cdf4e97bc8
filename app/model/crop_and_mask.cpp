/*
 * Cuts a view's working pair to a box, or commits a mask as a new edit step. Both start from
 * working_pair and check the selection against the size of its current image.
 */
#include "app/model/crop_and_mask.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace korvex::model {

WorkingPair crop_pair(const View& view, const std::array<double, 4>& box)
{
    const WorkingPair pair = working_pair(view, true);
    const double left = std::trunc(box[0]), top = std::trunc(box[1]), right = std::trunc(box[2]),
                 bottom = std::trunc(box[3]);
    // Written as a negated "all hold" so that NaN, for which each comparison is false, is refused
    // too. Testing the doubles before the int casts keeps huge values from overflowing. A left of
    // -0.4 truncates to zero and is accepted.
    if (!(0 <= left && left < right && right <= pair.current.cols && 0 <= top && top < bottom &&
          bottom <= pair.current.rows))
        throw UserError("裁剪范围超出当前图片");
    const cv::Rect rect(int(left), int(top), int(right - left), int(bottom - top));
    // A cut-out cv::Mat shares memory with its source; clone gives the crops their own pixels.
    return {pair.current(rect).clone(), pair.restore(rect).clone()};
}

Json apply_mask(const Project& project, View& view, const cv::Mat& mask, const std::string& operation)
{
    const WorkingPair pair = working_pair(view, true);
    if (mask.size() != pair.current.size())
        throw UserError("选区与当前图片尺寸不一致，请重新打开编辑工具");
    // Starts from the restore image, not the current one, so an area erased earlier returns where
    // the new mask covers it. The clone keeps pair.restore unchanged for append_edit.
    cv::Mat result = pair.restore.clone();
    cv::Mat alpha;
    cv::extractChannel(result, alpha, 3);
    // The mask can only lower alpha: 120 under a mask of 255 stays 120, under a mask of 40 it
    // becomes 40.
    cv::min(alpha, to_grey(mask), alpha);
    cv::insertChannel(alpha, result, 3);
    return append_edit(project, view, result, pair.restore, operation);
}

}  // namespace korvex::model
