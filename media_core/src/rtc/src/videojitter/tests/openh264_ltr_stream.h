// An H.264 stream from libopenh264 with long-term references on: the
// encoder marks long-term pictures, a decoder in the loop confirms the
// marks, and loss-recovery requests make it code P frames that refer to a
// long-term picture (through list-0 modifications).
#ifndef YALO_RTC_VIDEOJITTER_TESTS_OPENH264_LTR_STREAM_H_
#define YALO_RTC_VIDEOJITTER_TESTS_OPENH264_LTR_STREAM_H_

#include <stdint.h>
#include <string.h>
#include <wels/codec_api.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace h264test {

// Access units in coding order, each in Annex B form.
inline std::vector<std::vector<uint8_t>> OpenH264LtrStream(int frames, int width = 320, int height = 240,
                                                           int recovery_every = 9) {
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
    throw std::runtime_error("WelsCreateSVCEncoder failed");
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || !decoder) {
    // The encoder already exists here and has no owner that would free it.
    WelsDestroySVCEncoder(encoder);
    throw std::runtime_error("WelsCreateDecoder failed");
  }
  SEncParamExt param;
  encoder->GetDefaultParams(&param);
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = 400000;
  param.iRCMode = RC_QUALITY_MODE;
  param.fMaxFrameRate = 20;
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  // No periodic intra frames, so after a loss the stream has to recover through the long-term
  // picture.
  param.uiIntraPeriod = 0;
  // With a single reference frame, an ordinary P frame depends on the picture just before it.
  param.iNumRefFrame = 1;
  param.bEnableLongTermReference = true;
  param.iLTRRefNum = 1;
  param.iLtrMarkPeriod = 30;
  param.iMultipleThreadIdc = 1;
  param.sSpatialLayers[0].iVideoWidth = width;
  param.sSpatialLayers[0].iVideoHeight = height;
  param.sSpatialLayers[0].fFrameRate = 20;
  param.sSpatialLayers[0].iSpatialBitrate = 400000;
  // One slice per picture, so a single slice header tells the type of the whole frame.
  param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (encoder->InitializeExt(&param) != 0)
    throw std::runtime_error("openh264 InitializeExt failed");
  SDecodingParam dparam;
  memset(&dparam, 0, sizeof(dparam));
  dparam.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  decoder->Initialize(&dparam);

  // I420 takes one and a half bytes per pixel: 115200 for 320 by 240.
  std::vector<uint8_t> yuv(width * height * 3 / 2);
  std::vector<std::vector<uint8_t>> out;
  // Stays -1 until the decoder has confirmed a long-term mark; no recovery may be requested before
  // that.
  int last_ltr_frame_num = -1;
  for (int n = 0; n < frames; ++n) {
    // The pattern shifts with n, so each picture differs from the last and the encoder has
    // something to code.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        yuv[y * width + x] = static_cast<uint8_t>((x + 3 * n) ^ (y + n));
    // Both chroma planes are constant grey; only luma carries the pattern.
    memset(yuv.data() + width * height, 128, width * height / 2);
    SSourcePicture pic;
    memset(&pic, 0, sizeof(pic));
    pic.iPicWidth = width;
    pic.iPicHeight = height;
    pic.iColorFormat = videoFormatI420;
    pic.iStride[0] = width;
    pic.iStride[1] = pic.iStride[2] = width / 2;
    pic.pData[0] = yuv.data();
    pic.pData[1] = yuv.data() + width * height;
    pic.pData[2] = pic.pData[1] + width * height / 4;
    // Milliseconds, 50 per picture to match 20 fps.
    pic.uiTimeStamp = n * 50;

    // Has to come before EncodeFrame, so that the request shapes this very picture. With the
    // default of 9 it is tried at pictures 9, 18, 27 and so on.
    if (n > 0 && n % recovery_every == 0 && last_ltr_frame_num >= 0) {
      int idr_pic_id = 0, frame_num = 0;
      decoder->GetOption(DECODER_OPTION_IDR_PIC_ID, &idr_pic_id);
      decoder->GetOption(DECODER_OPTION_FRAME_NUM, &frame_num);
      SLTRRecoverRequest request;
      memset(&request, 0, sizeof(request));
      request.uiFeedbackType = LTR_RECOVERY_REQUEST;
      request.uiIDRPicId = static_cast<unsigned int>(idr_pic_id);
      // Names the confirmed long-term picture as the last good one, which makes the encoder refer
      // to it and not to the previous picture.
      request.iLastCorrectFrameNum = last_ltr_frame_num;
      request.iCurrentFrameNum = frame_num;
      encoder->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &request);
    }

    SFrameBSInfo info;
    memset(&info, 0, sizeof(info));
    if (encoder->EncodeFrame(&pic, &info) != cmResultSuccess)
      throw std::runtime_error("openh264 EncodeFrame failed at frame " + std::to_string(n));
    // A skipped picture yields no access unit, so the result can be shorter than the number of
    // frames asked for.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
      continue;
    std::vector<uint8_t> au;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      int size = 0;
      // The NAL units of a layer lie back to back in its buffer, so the sum of their lengths is
      // the number of bytes to copy.
      for (int i = 0; i < layer.iNalCount; ++i)
        size += layer.pNalLengthInByte[i];
      au.insert(au.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    out.push_back(au);

    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo dinfo;
    memset(&dinfo, 0, sizeof(dinfo));
    // Decoded at once, because the feedback must reach the encoder before the next picture is
    // coded.
    decoder->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &dinfo);
    int marked = 0;
    decoder->GetOption(DECODER_OPTION_LTR_MARKING_FLAG, &marked);
    // Only a mark seen by the decoder is reported back. Its frame number is then kept for later
    // recovery requests, replacing the previous one.
    if (marked) {
      int idr_pic_id = 0, ltr_frame_num = 0;
      decoder->GetOption(DECODER_OPTION_IDR_PIC_ID, &idr_pic_id);
      decoder->GetOption(DECODER_OPTION_LTR_MARKED_FRAME_NUM, &ltr_frame_num);
      SLTRMarkingFeedback feedback;
      memset(&feedback, 0, sizeof(feedback));
      feedback.uiFeedbackType = LTR_MARKING_SUCCESS;
      feedback.uiIDRPicId = static_cast<unsigned int>(idr_pic_id);
      feedback.iLTRFrameNum = ltr_frame_num;
      encoder->SetOption(ENCODER_LTR_MARKING_FEEDBACK, &feedback);
      last_ltr_frame_num = ltr_frame_num;
    }
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return out;
}

}  // namespace h264test

#endif  // YALO_RTC_VIDEOJITTER_TESTS_OPENH264_LTR_STREAM_H_
