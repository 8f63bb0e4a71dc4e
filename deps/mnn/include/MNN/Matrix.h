#pragma once

// A 3x3 transform of 2-D points (row-major: scale-x, skew-x, trans-x, skew-y,
// scale-y, trans-y, persp-0, persp-1, persp-2). `pre` operations apply
// before the present transform, `post` operations after it. Image converters
// use it to map each destination pixel to its source position.

#include <MNN/MNNDefine.h>

namespace MNN {
namespace CV {

struct Point {
  float fX;
  float fY;
  void set(float x, float y) {
    fX = x;
    fY = y;
  }
};

class MNN_PUBLIC Matrix {
 public:
  enum {
    kMScaleX = 0,
    kMSkewX = 1,
    kMTransX = 2,
    kMSkewY = 3,
    kMScaleY = 4,
    kMTransY = 5,
    kMPersp0 = 6,
    kMPersp1 = 7,
    kMPersp2 = 8,
  };

  Matrix() { reset(); }

  float operator[](int index) const { return fMat[index]; }
  float get(int index) const { return fMat[index]; }
  void set(int index, float value) { fMat[index] = value; }
  void setAll(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY, float persp0,
              float persp1, float persp2);

  void reset();
  bool isIdentity() const;
  // True when the transform only scales and translates.
  bool isScaleTranslate() const;
  bool hasPerspective() const;

  void setScale(float sx, float sy, float px, float py);
  void setScale(float sx, float sy);
  void setTranslate(float dx, float dy);
  void setRotate(float degrees, float px, float py);
  void setRotate(float degrees);
  void setConcat(const Matrix& a, const Matrix& b);  // a * b

  void preScale(float sx, float sy);
  void preTranslate(float dx, float dy);
  void preRotate(float degrees);
  void preConcat(const Matrix& other);
  void postScale(float sx, float sy, float px, float py);
  void postScale(float sx, float sy);
  void postTranslate(float dx, float dy);
  void postRotate(float degrees);
  void postConcat(const Matrix& other);

  // The inverse; false (and `inverse` untouched) when the matrix is singular.
  bool invert(Matrix* inverse) const;

  Point mapXY(float x, float y) const;
  void mapXY(float x, float y, Point* result) const;
  void mapPoints(Point dst[], const Point src[], int count) const;
  void mapPoints(Point pts[], int count) const { mapPoints(pts, pts, count); }

  bool operator==(const Matrix& other) const;
  bool operator!=(const Matrix& other) const { return !(*this == other); }

 private:
  float fMat[9];
};

}  // namespace CV
}  // namespace MNN
